// Runs inside a frame of another origin embedded by the hosted page: looks for
// the bridge and tries to reach the shell with a guessed invoke key. Tells the
// embedding page what it saw.
(async () => {
  const seen = {
    bridge: typeof window.__BRINDLEWICK__,
    events: typeof window.__BRINDLEWICK_EVENTS__,
    flag: typeof window.isBrindlewick,
    ipc: typeof window.ipc,
    handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc),
  };
  const guess = "00000000000000000000";
  const calls = [
    ["plugin:window|hide", {}],
    ["plugin:event|emit", {event: "demo", payload: "from the frame"}],
  ];
  if (seen.handler) {
    for (const [cmd, payload] of calls) {
      window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({
        cmd, callback: 1, error: 2, payload, options: {customProtocolIpcBlocked: true},
        __BRINDLEWICK_INVOKE_KEY__: guess}));
    }
  }
  seen.scheme = [];
  for (const [cmd, payload] of calls) {
    seen.scheme.push(await Promise.race([
      fetch("ipc://localhost/" + encodeURIComponent(cmd), {
        method: "POST", body: JSON.stringify(payload),
        headers: {"Content-Type": "application/json", "Brindlewick-Callback": "1",
                  "Brindlewick-Error": "2", "Brindlewick-Invoke-Key": guess},
      }).then(r => ({status: r.status}), e => ({failed: true})),
      new Promise(r => setTimeout(() => r({timeout: true}), 1500)),
    ]));
  }
  parent.postMessage({frame: seen}, "*");
})();
