// Watches the browser's GET requests, redirects and media answers and hands
// their header texts, rebuilt as they would look on the wire, to the native
// host, which
// passes them to the running program, each with its tab's title (which names
// a stream's file). Nothing is blocked or changed, and nothing comes back
// from the host.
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

function send(text, title) {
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
    // Hosts from before titles take the bare form only.
    port.postMessage(title ? { text, title } : { text });
  } catch (e) {
    port = null;
    lastFailure = Date.now();
  }
}

// Header lines must stay single lines.
function clean(s) {
  return String(s).replace(/[\x00-\x08\x0a-\x1f\x7f]/g, "");
}

// Titles are names, not texts; the host refuses long ones.
const MAX_TITLE = 1024;
// Tabs looked up but never closed (prerendered pages) must not pile up.
const MAX_TABS = 1000;
// The title of each tab seen, "" for one without a title of its own.
const titles = new Map();
// Texts waiting, in order, for their tab's title to be looked up: a later
// text must never overtake an earlier one.
const waiting = [];
const looking = new Set();

function titleOf(tab) {
  let title = clean(tab.title || "").trim().slice(0, MAX_TITLE);
  if (/[\ud800-\udbff]$/.test(title)) title = title.slice(0, -1);
  // A page without a title shows its address instead.
  const url = String(tab.url || "").replace(/\/$/, "");
  const bare = url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
  const shown = title.replace(/\/$/, "");
  return shown === url || shown === bare ? "" : title;
}

function setTitle(tabId, title) {
  titles.delete(tabId);
  if (titles.size >= MAX_TABS) titles.delete(titles.keys().next().value);
  titles.set(tabId, title);
}

function known(tabId) {
  return !(tabId >= 0) || !api.tabs || titles.has(tabId);
}

function lookUp(tabId) {
  if (looking.has(tabId)) return;
  looking.add(tabId);
  Promise.resolve()
    .then(() => api.tabs.get(tabId))
    .then((tab) => titleOf(tab), () => "") // a closed or hidden tab has none
    .then((title) => {
      looking.delete(tabId);
      if (!titles.has(tabId)) setTitle(tabId, title);
      flush();
    });
}

function flush() {
  while (waiting.length && known(waiting[0].tabId)) {
    const { text, tabId } = waiting.shift();
    send(text, titles.get(tabId) || "");
  }
  if (waiting.length) lookUp(waiting[0].tabId);
}

function deliver(text, tabId) {
  if (!waiting.length && known(tabId)) {
    send(text, titles.get(tabId) || "");
    return;
  }
  waiting.push({ text, tabId });
  flush();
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

// Media known only by what the server says: its answer is reported with the
// request's own URL and the request's lines that a download needs.
const BROWSER_KEEP = new Set(["referer", "origin", "user-agent", "cookie"]);
// Requests whose answer has not come yet; a page that never finishes its
// requests must not grow this without end.
const MAX_PENDING = 512;
const pending = new Map();

function remember(id, lines) {
  pending.delete(id);
  if (pending.size >= MAX_PENDING) pending.delete(pending.keys().next().value);
  pending.set(id, lines);
}

function forget(d) {
  pending.delete(d.requestId);
}

function valueOf(headers, name) {
  for (const h of headers || []) {
    if (h.value !== undefined && String(h.name).toLowerCase() === name) return String(h.value);
  }
  return "";
}

const STREAM_TYPES = new Set(["application/vnd.apple.mpegurl", "application/x-mpegurl", "application/dash+xml"]);
// Streams are saved as one mp4; everything else by its own kind.
const EXTENSIONS = {
  "video/mp4": "mp4", "video/webm": "webm", "video/x-flv": "flv", "video/quicktime": "mov",
  "video/x-matroska": "mkv", "video/x-msvideo": "avi", "video/x-ms-wmv": "wmv", "video/x-ms-asf": "asf",
  "video/3gpp": "3gp", "video/3gpp2": "3g2", "video/ogg": "ogv", "video/mp2t": "ts", "video/mpeg": "mpg",
  "video/x-m4v": "m4v", "audio/mpeg": "mp3", "audio/mp3": "mp3", "audio/mp4": "m4a", "audio/x-m4a": "m4a",
  "audio/aac": "aac", "audio/ogg": "ogg", "audio/opus": "opus", "audio/webm": "weba", "audio/wav": "wav",
  "audio/x-wav": "wav", "audio/flac": "flac", "audio/x-ms-wma": "wma",
};

function mediaType(contentType, disposition) {
  const type = contentType.split(";")[0].trim().toLowerCase();
  if (STREAM_TYPES.has(type)) return type;
  if (/^(video|audio)\/[a-z0-9.+-]+$/.test(type)) return type;
  if (type === "application/octet-stream" && /filename\*?\s*=/i.test(disposition)) return type;
  return "";
}

function extensionOf(type) {
  if (STREAM_TYPES.has(type)) return "mp4";
  if (EXTENSIONS[type]) return EXTENSIONS[type];
  // An unlisted kind still names itself better than a guess would.
  const sub = type.slice(type.indexOf("/") + 1).replace(/^x-/, "");
  return /^[a-z0-9]{2,5}$/.test(sub) ? sub : (type.startsWith("audio/") ? "mp3" : "mp4");
}

// A name for an answer that gives none: the URL's last piece, with the
// extension its type calls for.
function nameFor(url, type) {
  let base = "";
  try {
    base = decodeURIComponent(new URL(url).pathname.split("/").pop() || "");
  } catch (e) {}
  base = base.replace(/\.[^.]*$/, "").replace(/[^\w.-]+/g, "_").slice(0, 80) || "video";
  return base + "." + extensionOf(type);
}

function onHeadersReceived(d) {
  const browserLines = pending.get(d.requestId);
  if (browserLines === undefined || d.statusCode < 200 || d.statusCode > 299) return;
  if (!/^https?:/.test(d.url)) return;
  const contentType = valueOf(d.responseHeaders, "content-type");
  const disposition = valueOf(d.responseHeaders, "content-disposition");
  const type = mediaType(contentType, disposition);
  if (!type) return;
  pending.delete(d.requestId);
  const status = /^HTTP\//.test(d.statusLine || "") ? clean(d.statusLine) : "HTTP/1.1 " + d.statusCode;
  let text = status + "\r\n:url: " + clean(d.url) + "\r\n" + headerLines(d.responseHeaders, ANSWER_KEEP);
  if (!/filename/i.test(disposition))
    text += 'Content-Disposition: inline; filename="' + nameFor(d.url, type) + '"\r\n';
  deliver(text + browserLines + "\r\n", d.tabId);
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
  deliver(text + "\r\n", d.tabId);
  remember(d.requestId, headerLines(d.requestHeaders, BROWSER_KEEP));
}

function onBeforeRedirect(d) {
  if (!/^https?:/.test(d.redirectUrl || "")) return;
  const status = /^HTTP\//.test(d.statusLine || "") ? clean(d.statusLine) : "HTTP/1.1 " + d.statusCode;
  // The header may be relative; the event's target is absolute.
  let text = status + "\r\n" + headerLines(d.responseHeaders, ANSWER_KEEP);
  text += "Location: " + clean(d.redirectUrl) + "\r\n";
  deliver(text + "\r\n", d.tabId);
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
listen(api.webRequest.onHeadersReceived, onHeadersReceived, ["responseHeaders"]);
api.webRequest.onCompleted.addListener(forget, FILTER);
api.webRequest.onErrorOccurred.addListener(forget, FILTER);
// The host permissions let a tab's title be read: a title set or changed
// by the page is the one its later texts carry.
if (api.tabs) {
  api.tabs.onUpdated.addListener((tabId, change, tab) => {
    if (change.title !== undefined || change.url !== undefined) setTitle(tabId, titleOf(tab));
  });
  api.tabs.onRemoved.addListener((tabId) => titles.delete(tabId));
}
