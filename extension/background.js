// Watches the browser's GET requests and redirects and hands their header
// texts, rebuilt as they would look on the wire, to the native host, which
// passes them to the running program. Nothing is blocked or changed, and
// nothing comes back from the host.
"use strict";

const HOST = "org.tarnwick.strimble";
const api = globalThis.browser ?? globalThis.chrome;
const FILTER = { urls: ["http://*/*", "https://*/*"] };
// The host refuses longer texts anyway.
const MAX_TEXT = 256 * 1024;
// While the program is not registered (not running, or its monitor is off)
// each attempt fails at once; do not start a process per request.
const RETRY_MS = 3000;

let port = null;
let lastFailure = -Infinity;

function send(text) {
  if (text.length > MAX_TEXT) return;
  if (!port) {
    if (Date.now() - lastFailure < RETRY_MS) return;
    try {
      port = api.runtime.connectNative(HOST);
    } catch (e) {
      lastFailure = Date.now();
      return;
    }
    const mine = port;
    mine.onDisconnect.addListener(() => {
      void api.runtime.lastError; // read, so that it is not reported as unchecked
      if (port === mine) port = null;
      lastFailure = Date.now();
    });
  }
  try {
    port.postMessage({ text });
  } catch (e) {
    port = null;
    lastFailure = Date.now();
  }
}

// Header lines must stay single lines.
function clean(s) {
  return String(s).replace(/[\x00-\x08\x0a-\x1f\x7f]/g, "");
}

// Only the lines that recognition and downloads use leave the browser;
// credentials and everything else stay behind.
const REQUEST_KEEP = new Set(["referer", "origin", "user-agent", "cookie", "range"]);
const ANSWER_KEEP = new Set(["content-type", "content-length", "content-disposition"]);

function headerLines(headers, keep) {
  let out = "";
  for (const h of headers || []) {
    if (h.value === undefined) continue; // binary values have no text form
    const name = clean(h.name);
    if (!name || !keep.has(name.toLowerCase())) continue;
    out += name + ": " + clean(h.value) + "\r\n";
  }
  return out;
}

function onSendHeaders(d) {
  if (d.method !== "GET") return;
  let u;
  try {
    u = new URL(d.url);
  } catch (e) {
    return;
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return;
  // The browser never shows Host; it is the URL's. A request seen after TLS
  // carries its scheme as the HTTP/2 pseudo-header line does.
  let text = "GET " + u.pathname + u.search + " HTTP/1.1\r\nHost: " + u.host + "\r\n";
  if (u.protocol === "https:") text += ":scheme: https\r\n";
  text += headerLines(d.requestHeaders, REQUEST_KEEP);
  send(text + "\r\n");
}

function onBeforeRedirect(d) {
  if (!/^https?:/.test(d.redirectUrl || "")) return;
  const status = /^HTTP\//.test(d.statusLine || "") ? clean(d.statusLine) : "HTTP/1.1 " + d.statusCode;
  // The header may be relative; the event's target is absolute.
  let text = status + "\r\n" + headerLines(d.responseHeaders, ANSWER_KEEP);
  text += "Location: " + clean(d.redirectUrl) + "\r\n";
  send(text + "\r\n");
}

// Cookie and Referer need "extraHeaders" in Chromium; Firefox refuses it.
function listen(event, handler, extraInfo) {
  try {
    event.addListener(handler, FILTER, extraInfo.concat("extraHeaders"));
  } catch (e) {
    event.addListener(handler, FILTER, extraInfo);
  }
}

// At the top level, so that an event wakes the worker with its listeners.
listen(api.webRequest.onSendHeaders, onSendHeaders, ["requestHeaders"]);
listen(api.webRequest.onBeforeRedirect, onBeforeRedirect, ["responseHeaders"]);
