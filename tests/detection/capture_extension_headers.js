// The extension's texts, built by the real background.js under node with a
// stand-in browser: requests and redirects keep only the lines that
// recognition and downloads use, in the browser's order, CR LF ended; media
// answers name their request's URL and carry its browser lines; texts of a
// tab go with its title, in the order they came.
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert");

const listeners = {};
const sent = [];
const event = (name) => ({ addListener: (fn) => { listeners[name] = fn; } });
// The browser's tabs by id; a tab's entry may be a promise the test settles.
const tabs = new Map();
let lookups = 0;
const chrome = {
  runtime: {
    connectNative: () => ({
      onDisconnect: { addListener: () => {} },
      postMessage: (m) => sent.push(JSON.parse(JSON.stringify(m))),
    }),
  },
  tabs: {
    get: (id) => {
      lookups++;
      return tabs.has(id) ? Promise.resolve(tabs.get(id)) : Promise.reject(new Error("No tab with id: " + id));
    },
    onUpdated: event("updated"), onRemoved: event("removed"),
  },
  webRequest: {
    onSendHeaders: event("send"), onBeforeRedirect: event("redirect"), onHeadersReceived: event("answer"),
    onCompleted: event("completed"), onErrorOccurred: event("error"),
  },
};
vm.runInNewContext(fs.readFileSync(process.argv[2], "utf8"), { chrome, URL, console });

const H = (pairs) => pairs.map(([name, value]) => ({ name, value }));
// A GET of url as request id, with a Referer and a Cookie.
const request = (id, url) => ["send", {
  requestId: id, method: "GET", url,
  requestHeaders: H([["Referer", "https://m.example/page"], ["Authorization", "Bearer s3cret"], ["Cookie", "k=1"],
    ["Range", "bytes=0-"]]),
}];
const answer = (id, url, type, more = [], statusCode = 200) => ["answer", {
  requestId: id, url, statusCode, statusLine: "HTTP/1.1 " + statusCode + " X",
  responseHeaders: H([["Content-Type", type], ["Set-Cookie", "s3cret=1"]].concat(more)),
}];
const BROWSER = "Referer: https://m.example/page\r\nCookie: k=1\r\n\r\n";
// The text of a 200 answer for url of type, named name.
const told = (url, type, name) => "HTTP/1.1 200 X\r\n:url: " + url + "\r\nContent-Type: " + type + "\r\n" +
  'Content-Disposition: inline; filename="' + name + '"\r\n' + BROWSER;
const typed = (name, path, type, file) => ({
  name, before: [request("t", "https://m.example" + path)], event: "answer",
  details: answer("t", "https://m.example" + path, type)[1], text: told("https://m.example" + path, type, file),
});
const none = (name, before, step) => ({ name, before, event: step[0], details: step[1], text: null });
// A request of tab tabId, and what it becomes with title.
const PAGE = "https://m.example/watch?v=1";
const inTab = (tabId, path = "/hls/master.m3u8") => ["send", { method: "GET", url: "https://m.example" + path, tabId }];
const inTabText = (path = "/hls/master.m3u8") => "GET " + path + " HTTP/1.1\r\nHost: m.example\r\n:scheme: https\r\n\r\n";
const tab = (title, url = PAGE) => ({ title, url });
const titled = (name, before, tabId, title) => ({
  name, before, event: inTab(tabId)[0], details: inTab(tabId)[1], text: inTabText(), title,
});
const LONG = "\u00e9".repeat(1023) + "\ud83c\udfac!";
const many = [];
for (let i = 0; i < 600; i++) many.push(request("r" + i, "https://m.example/v" + i));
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
  {
    name: "media answer names its request's URL and carries the request's browser lines",
    before: [request("1", "https://m.example/dailymotion/stream?id=42")],
    event: "answer",
    details: answer("1", "https://m.example/dailymotion/stream?id=42", "video/mp4", [["Content-Length", "1500000"]], 206)[1],
    text: "HTTP/1.1 206 X\r\n:url: https://m.example/dailymotion/stream?id=42\r\nContent-Type: video/mp4\r\n" +
      'Content-Length: 1500000\r\nContent-Disposition: inline; filename="stream.mp4"\r\n' + BROWSER,
  },
  {
    name: "the server's own file name stays",
    before: [request("2", "http://m.example/get?f=9")],
    event: "answer",
    details: answer("2", "http://m.example/get?f=9", "application/octet-stream",
      [["Content-Disposition", 'attachment; filename="talk.mp4"']])[1],
    text: "HTTP/1.1 200 X\r\n:url: http://m.example/get?f=9\r\nContent-Type: application/octet-stream\r\n" +
      'Content-Disposition: attachment; filename="talk.mp4"\r\n' + BROWSER,
  },
  typed("audio/mpeg is mp3", "/a/track", "audio/mpeg", "track.mp3"),
  typed("audio/mp4 is m4a", "/a/song", "audio/mp4", "song.m4a"),
  typed("video/webm, with parameters", "/v/clip", "video/webm; codecs=vp9", "clip.webm"),
  typed("video/x-flv is flv", "/v/old", "video/x-flv", "old.flv"),
  typed("a playlist becomes one mp4", "/hls/master.m3u8", "application/vnd.apple.mpegurl", "master.mp4"),
  typed("a manifest becomes one mp4", "/dash/manifest.mpd", "application/dash+xml", "manifest.mp4"),
  typed("an unlisted kind names itself", "/v/x", "video/x-matroska", "x.mkv"),
  typed("a URL without a name", "/", "video/mp4", "video.mp4"),
  none("a page is no media", [request("3", "https://m.example/p")], answer("3", "https://m.example/p", "text/html")),
  none("an unnamed octet stream is no media", [request("3", "https://m.example/b")],
    answer("3", "https://m.example/b", "application/octet-stream")),
  none("an error is no media", [request("3", "https://m.example/v")], answer("3", "https://m.example/v", "video/mp4", [], 404)),
  none("an answer to no request seen", [], answer("4", "https://m.example/v", "video/mp4")),
  none("a finished request is forgotten", [request("5", "https://m.example/v"), ["completed", { requestId: "5" }]],
    answer("5", "https://m.example/v", "video/mp4")),
  none("a failed request is forgotten", [request("6", "https://m.example/v"), ["error", { requestId: "6" }]],
    answer("6", "https://m.example/v", "video/mp4")),
  none("the oldest of too many open requests is forgotten", many, answer("r0", "https://m.example/v0", "video/mp4")),
  titled("a tab's title goes with its texts", [["tab", 7, tab("Holiday: the film")]], 7, "Holiday: the film"),
  titled("a text without a tab has no title", [], -1, undefined),
  titled("a text of a tab that is gone has no title", [], 404, undefined),
  titled("a page without a title shows its address, which is no title", [["tab", 8, tab("m.example/watch?v=1")]], 8,
    undefined),
  titled("an empty title is none", [["tab", 9, tab("  ")]], 9, undefined),
  titled("controls leave the title", [["tab", 10, tab("a\nb\x07c\td\x7f")]], 10, "abc\td"),
  titled("a long title is cut, never inside a character", [["tab", 11, tab(LONG)]], 11, "\u00e9".repeat(1023)),
  titled("a changed title is the one sent",
    [["tab", 12, tab("Old")], inTab(12), ["updated", 12, { title: "New" }, tab("New")]], 12, "New"),
  titled("a title set later by the page is sent",
    [["tab", 13, tab("m.example/watch?v=1")], inTab(13), ["updated", 13, { title: "Late" }, tab("Late")]], 13, "Late"),
  titled("a closed tab's title is forgotten",
    [["tab", 14, tab("Gone")], inTab(14), ["removed", 14], ["untab", 14]], 14, undefined),
  {
    name: "the newest of many open requests is kept",
    before: many, event: "answer", details: answer("r599", "https://m.example/v599", "video/mp4")[1],
    text: told("https://m.example/v599", "video/mp4", "v599.mp4"),
  },
];

// Lets every settled lookup deliver what waits for it.
const settle = () => new Promise((done) => setImmediate(done));
const step = async ([name, ...args]) => {
  if (name === "tab") tabs.set(args[0], args[1]);
  else if (name === "untab") tabs.delete(args[0]);
  else listeners[name](...args);
  await settle();
};
const message = (text, title) => (title === undefined ? { text } : { text, title });

let failed = 0;
const check = async (name, body) => {
  try {
    await body();
    console.log("PASS " + name);
  } catch (e) {
    failed++;
    console.log("FAIL " + name + "\n" + e.message);
  }
};
(async () => {
  for (const c of cases) {
    await check(c.name, async () => {
      for (const s of c.before || []) await step(s);
      sent.length = 0;
      await step([c.event, c.details]);
      assert.deepStrictEqual(sent, c.text === null ? [] : [message(c.text, c.title)]);
    });
  }

  await check("a tab is looked up once, and no text overtakes one waiting for its title", async () => {
    let open;
    tabs.set(20, new Promise((f) => { open = f; }));
    sent.length = 0;
    lookups = 0;
    listeners.send(inTab(20, "/a.m3u8")[1]);
    listeners.send(inTab(-1, "/b.m3u8")[1]);
    listeners.send(inTab(20, "/c.m3u8")[1]);
    await settle();
    assert.deepStrictEqual(sent, []);
    open(tab("Twenty"));
    await settle();
    assert.deepStrictEqual(sent, [message(inTabText("/a.m3u8"), "Twenty"), message(inTabText("/b.m3u8")),
      message(inTabText("/c.m3u8"), "Twenty")]);
    assert.strictEqual(lookups, 1);
    // Known now: no lookup, and at once.
    sent.length = 0;
    listeners.send(inTab(20, "/d.m3u8")[1]);
    assert.deepStrictEqual(sent, [message(inTabText("/d.m3u8"), "Twenty")]);
    assert.strictEqual(lookups, 1);
  });
  process.exit(failed ? 1 : 0);
})();
