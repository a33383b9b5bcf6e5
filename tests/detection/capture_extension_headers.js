// The extension's texts, built by the real background.js under node with a
// stand-in browser: requests and redirects keep only the lines that
// recognition and downloads use, in the browser's order, CR LF ended.
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert");

const listeners = {};
const sent = [];
const event = (name) => ({ addListener: (fn) => { listeners[name] = fn; } });
const chrome = {
  runtime: {
    connectNative: () => ({
      onDisconnect: { addListener: () => {} },
      postMessage: (m) => sent.push(m.text),
    }),
  },
  webRequest: { onSendHeaders: event("send"), onBeforeRedirect: event("redirect") },
};
vm.runInNewContext(fs.readFileSync(process.argv[2], "utf8"), { chrome, URL, console });

const H = (pairs) => pairs.map(([name, value]) => ({ name, value }));
const cases = [
  {
    name: "https request keeps its scheme line and the wanted headers only",
    event: "send",
    details: {
      method: "GET", url: "https://video.example/v/clip.flv?id=7",
      requestHeaders: H([["Host", "evil"], ["User-Agent", "UA/1"], ["Authorization", "Bearer s3cret"],
        ["Cookie", "sid=1"], ["Proxy-Authorization", "Basic s3cret"], ["Accept", "*/*"], ["Referer", "https://r/"],
        ["X-Token", "s3cret"], ["origin", "https://o"], ["Range", "bytes=0-"], ["Connection", "keep-alive"]]),
    },
    text: "GET /v/clip.flv?id=7 HTTP/1.1\r\nHost: video.example\r\n:scheme: https\r\nUser-Agent: UA/1\r\n" +
      "Cookie: sid=1\r\nReferer: https://r/\r\norigin: https://o\r\nRange: bytes=0-\r\n\r\n",
  },
  {
    name: "plain request, names in any case",
    event: "send",
    details: {
      method: "GET", url: "http://127.0.0.1:8001/a.mp4",
      requestHeaders: H([["AUTHORIZATION", "x s3cret"], ["COOKIE", "a=b"], ["user-agent", "u"]]),
    },
    text: "GET /a.mp4 HTTP/1.1\r\nHost: 127.0.0.1:8001\r\nCOOKIE: a=b\r\nuser-agent: u\r\n\r\n",
  },
  {
    name: "redirect keeps status, type, length, disposition and the target",
    event: "redirect",
    details: {
      statusLine: "HTTP/1.1 302 Found", statusCode: 302, redirectUrl: "https://cdn.example/b.flv",
      responseHeaders: H([["Location", "/b.flv"], ["Set-Cookie", "s3cret=1"], ["Content-Type", "text/html"],
        ["WWW-Authenticate", "Basic s3cret"], ["Content-Length", "0"], ["Content-Disposition", "inline"],
        ["Server", "x"]]),
    },
    text: "HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nContent-Length: 0\r\nContent-Disposition: inline\r\n" +
      "Location: https://cdn.example/b.flv\r\n\r\n",
  },
];

let failed = 0;
for (const c of cases) {
  sent.length = 0;
  listeners[c.event](c.details);
  try {
    assert.deepStrictEqual(sent, [c.text]);
    console.log("PASS " + c.name);
  } catch (e) {
    failed++;
    console.log("FAIL " + c.name + "\n" + e.message);
  }
}
process.exit(failed ? 1 : 0);
