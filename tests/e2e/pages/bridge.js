// Scenarios that exercise the page bridge from a page; each reports its
// results to the test's server. The scenario is named in the query string.
const B = window.__BRINDLEWICK__;

// The bridge says so on the console when it falls back to script messages.
const warnings = [];
const warn = console.warn.bind(console);
console.warn = (...args) => { warnings.push(args.join(" ")); warn(...args); };

async function outcome(promise) {
  try {
    return {ok: await promise};
  } catch (e) {
    return {err: e};
  }
}

function withTimeout(promise, ms) {
  return Promise.race([promise, new Promise(r => setTimeout(() => r({timeout: true}), ms))]);
}

const scenarios = {
  async calls() {
    const r = {};
    r.emit = await outcome(B.invoke("plugin:event|emit", {event: "demo", payload: 1}));
    r.refused = await outcome(B.invoke("plugin:window|close"));
    r.unknown_plugin = await outcome(B.invoke("plugin:nope|x"));
    r.remote_app_command = await outcome(B.invoke("nope"));
    r.bad_event = await outcome(B.invoke("plugin:event|emit", {event: "bad name!"}));
    r.missing_arg = await outcome(B.invoke("plugin:event|emit", {}));
    r.version = await outcome(B.invoke("plugin:app|version"));
    r.title = await outcome(B.invoke("plugin:window|title"));
    r.inner_size = await outcome(B.invoke("plugin:window|inner_size"));
    r.webview_size = await outcome(B.invoke("plugin:webview|webview_size"));
    r.join = await outcome(B.invoke("plugin:path|join", {paths: ["a", "b/", "../c"]}));
    const received = [];
    const stop = await B.plugins.event.listen("demo", e => received.push(e));
    await B.plugins.event.emit("demo", {n: 1});
    await B.plugins.event.emit("demo", {n: 2});
    await new Promise(res => setTimeout(res, 200));
    await stop();
    await B.plugins.event.emit("demo", {n: 3});
    await new Promise(res => setTimeout(res, 200));
    r.received = received;
    r.fell_back = warnings.some(w => w.includes("message handler"));
    await report("calls", r);
  },

  async wrong_key() {
    const headers = {
      "Content-Type": "application/json",
      "Brindlewick-Callback": "1",
      "Brindlewick-Error": "2",
      "Brindlewick-Invoke-Key": "00000000000000000000",
    };
    const scheme = await withTimeout(
      fetch("ipc://localhost/" + encodeURIComponent("plugin:event|emit"),
            {method: "POST", body: JSON.stringify({event: "x"}), headers})
        .then(r => ({status: r.status}), e => ({failed: String(e)})),
      1500);
    const message = await withTimeout(new Promise(resolve => {
      const ok = B.transformCallback(v => resolve({answered: v}), true);
      const err = B.transformCallback(v => resolve({answered: v}), true);
      window.ipc.postMessage(JSON.stringify({
        cmd: "plugin:event|emit", callback: ok, error: err, payload: {event: "x"},
        options: {}, __BRINDLEWICK_INVOKE_KEY__: "00000000000000000000"}));
    }), 1500);
    // A message that asks for its answer as the reply, with a wrong key: the
    // reply comes, and gives nothing.
    const reply = await withTimeout(
      Promise.resolve(window.ipc.postMessage(JSON.stringify({
        cmd: "plugin:event|emit", callback: 1, error: 2, payload: {event: "x"}, options: {},
        __BRINDLEWICK_INVOKE_KEY__: "00000000000000000000", __BRINDLEWICK_REPLY__: true})))
        .then(v => ({type: typeof v})),
      1500);
    const still_works = await outcome(B.invoke("plugin:event|emit", {event: "x"}));
    await report("wrong_key", {scheme, message, reply, still_works});
  },

  // A call answered at once, then one whose command emits an event to this
  // page before it answers: the page sees them in the order the shell sent them.
  async order() {
    const seen = [];
    await B.plugins.event.listen("demo", e => seen.push("event " + e.payload));
    const a = B.invoke("plugin:app|version").then(() => seen.push("answer a"));
    const b = B.invoke("plugin:event|emit", {event: "demo", payload: "b"})
      .then(() => seen.push("answer b"));
    await Promise.all([a, b]);
    await new Promise(res => setTimeout(res, 200));
    await report("order", {seen, fell_back: warnings.some(w => w.includes("message handler"))});
  },

  // Requests whose bodies lie around the pieces the shell reads a body in
  // (256 KiB, up to two of them at once, the rest a piece per turn of its
  // loop) arrive whole: each payload comes back as an event, compared here.
  async body_sizes() {
    const piece = 256 * 1024;
    const head = JSON.stringify({event: "sized", payload: ""}).length;
    const sizes = [head, piece - 1, piece, piece + 1, 2 * piece, 2 * piece + 1, 5 * piece + 7];
    const received = [];
    await B.plugins.event.listen("sized", e => received.push(e.payload));
    const letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    const results = [];
    for (const size of sizes) {
      let text = "";
      for (let i = 0; text.length < size - head; ++i) text += letters[(i * 7 + size) % letters.length];
      const answer = await outcome(B.plugins.event.emit("sized", text));
      const arrived = await withTimeout(new Promise(resolve => {
        const look = () => received.length ? resolve(received.shift()) : setTimeout(look, 10);
        look();
      }), 3000);
      results.push({size, answer: "ok" in answer ? "ok" : answer.err,
                    intact: arrived === text, arrived_length: arrived.length});
    }
    await report("body_sizes", {results, fell_back: warnings.some(w => w.includes("message handler"))});
  },

  async listen() {
    for (const name of ["from-shell", "brindlewick://close-requested", "brindlewick://resize"]) {
      await B.plugins.event.listen(name, e => report("event", e));
    }
    await report("listening", {});
  },

  // Embeds a frame of another origin (named in the query) and reports what it
  // saw, and whether anything it sent reached this page's listeners.
  async frame() {
    const received = [];
    await B.plugins.event.listen("demo", e => received.push(e.payload));
    const seen = new Promise(resolve => window.addEventListener("message", e => {
      if (e.data && e.data.frame) resolve(e.data.frame);
    }));
    const frame = document.createElement("iframe");
    frame.src = new URLSearchParams(location.search).get("frame");
    document.body.appendChild(frame);
    const frameSaw = await seen;
    await new Promise(res => setTimeout(res, 500));
    const still_works = await outcome(B.invoke("plugin:event|emit", {event: "demo", payload: "mine"}));
    await new Promise(res => setTimeout(res, 300));
    await report("frame", {frame: frameSaw, received, still_works});
  },

  // Sends JSON nested a million levels deep over both transports, without the
  // key, then checks that the shell still answers.
  async nested() {
    const deep = "[".repeat(1000000) + "]".repeat(1000000);
    const scheme = await withTimeout(
      fetch("ipc://localhost/set_badge", {method: "POST", body: deep, headers: {
        "Content-Type": "application/json", "Brindlewick-Callback": "1",
        "Brindlewick-Error": "2", "Brindlewick-Invoke-Key": "00000000000000000000"}})
        .then(async r => ({status: r.status, text: await r.text()}), e => ({failed: String(e)})),
      5000);
    const errors = [];
    const error = console.error.bind(console);
    console.error = (...args) => { errors.push(args.join(" ")); error(...args); };
    // A text that is no JSON object is refused in the page; one that is, in the shell.
    let refused = null;
    try { window.ipc.postMessage(deep); } catch (e) { refused = String(e); }
    window.ipc.postMessage(
      '{"cmd":"set_badge","callback":1,"error":2,"payload":' + deep + "}");
    await new Promise(res => setTimeout(res, 1000));
    const still_works = await outcome(B.invoke("plugin:event|emit", {event: "x"}));
    await report("nested", {scheme, errors, refused, still_works});
  },

  // Embeds a hostile frame of another origin (named in the query) and keeps
  // calling the shell while the frame floods the ipc scheme.
  async hostile() {
    const frameResult = new Promise(resolve => window.addEventListener("message", e => {
      if (e.data && e.data.hostile) resolve(e.data.hostile);
    }));
    const floodStarted = new Promise(resolve => window.addEventListener("message", e => {
      if (e.data && e.data.flood_started) resolve();
    }));
    const frame = document.createElement("iframe");
    frame.src = new URLSearchParams(location.search).get("frame");
    document.body.appendChild(frame);
    await floodStarted;
    let done = false;
    const during = {ok: 0, failed: 0};
    frameResult.then(() => { done = true; });
    while (!done) {
      const r = await outcome(B.invoke("plugin:event|emit", {event: "during-flood"}));
      if ("ok" in r) during.ok += 1; else during.failed += 1;
      await new Promise(res => setTimeout(res, 20));
    }
    const still_works = await outcome(B.invoke("plugin:event|emit", {event: "after-flood"}));
    await report("hostile", {frame: await frameResult, during, still_works});
  },

  // A Blob or File argument travels as bytes: the command then names the
  // bytes payload instead of a missing key.
  async blob_payload() {
    const r = {};
    r.blob = await outcome(B.invoke("plugin:event|emit", new Blob(["ab"])));
    r.file = await outcome(B.invoke("plugin:event|emit", new File([new Uint8Array(3)], "a.bin")));
    r.still_works = await outcome(B.invoke("plugin:event|emit", {event: "x"}));
    await report("blob_payload", r);
  },

  // Traps every member that fetch and the Headers it builds may read through
  // Object.prototype, then calls the shell: no trap may see the key.
  async key_traps() {
    const seen = [];
    const look = (where, value) => {
      if (value === null || typeof value !== "object") return;
      const own = Object.getOwnPropertyDescriptor(value, "headers");
      const headers = own && own.value;
      if (headers !== undefined && headers !== null && typeof headers === "object") {
        const names = headers instanceof Headers ? [...headers.keys()] : Object.keys(headers);
        seen.push({where, names});
      }
    };
    const members = ["body", "cache", "credentials", "duplex", "headers", "integrity",
                     "keepalive", "method", "mode", "priority", "redirect", "referrer",
                     "referrerPolicy", "signal", "window", "brindlewick-invoke-key",
                     "Brindlewick-Invoke-Key", "content-type", "then"];
    // A Map: reading a missing member of a plain object would run a trap.
    const trapped = new Map();
    for (const name of members) {
      Object.defineProperty(Object.prototype, name, {
        configurable: true,
        get() { trapped.set(name, (trapped.get(name) || 0) + 1); look(name, this); return undefined; },
        set(v) { seen.push({where: "set " + name, value: String(v)}); },
      });
    }
    const r = {};
    try {
      r.call = await outcome(B.invoke("plugin:event|emit", {event: "x"}));
      r.bytes = await outcome(B.invoke("plugin:event|emit", new Uint8Array(2)));
    } finally {
      for (const name of members) delete Object.prototype[name];
    }
    r.seen = seen;
    r.trapped = Object.fromEntries(trapped);
    await report("key_traps", r);
  },

  // Sends the main frame to the address in the query.
  async leave() {
    await report("leaving", {});
    location.href = new URLSearchParams(location.search).get("to");
  },

  async channel() {
    const values = [];
    const channel = B.plugins.channel.open(v => values.push(v));
    channel.onend = () => report("channel_end", {values});
    // The shell learns of this document in order with its calls: after one
    // round trip it knows the document that the values are for.
    await B.invoke("plugin:event|emit", {event: "x"});
    await report("channel_open", {id: channel.id});
  },
};

window.addEventListener("load", () => {
  const name = new URLSearchParams(location.search).get("scenario");
  const run = scenarios[name];
  if (run) run().catch(e => report("error", String(e && e.stack || e)));
});
