// Runs inside a frame of another origin: posts a Blob body to the ipc scheme
// with and without bridge headers, then floods the scheme with requests that
// guess the invoke key. Tells the embedding page how each request settled.
(async () => {
  const guess = () => {
    const alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    let key = "";
    for (let i = 0; i < 20; ++i) key += alphabet[Math.floor(Math.random() * alphabet.length)];
    return key;
  };
  const headers = () => ({
    "Content-Type": "application/octet-stream", "Brindlewick-Callback": "1",
    "Brindlewick-Error": "2", "Brindlewick-Invoke-Key": guess()});
  const settle = p => p.then(r => ({status: r.status}), e => ({failed: String(e)}));
  const result = {};
  result.blob_bare = await settle(fetch("ipc://localhost/x", {
    method: "POST", body: new Blob([new Uint8Array(1)])}));
  result.blob_guessed = await settle(fetch("ipc://localhost/set_badge", {
    method: "POST", body: new Blob([new Uint8Array(1 << 20)]), headers: headers()}));

  const count = Number(new URLSearchParams(location.search).get("flood") || "0");
  parent.postMessage({flood_started: true}, "*");
  const started = performance.now();
  const statuses = {};
  await Promise.all(Array.from({length: count}, () => settle(fetch(
    "ipc://localhost/plugin%3Awindow%7Chide",
    {method: "POST", body: new Uint8Array(16), headers: headers()})).then(r => {
      const key = r.status || "failed";
      statuses[key] = (statuses[key] || 0) + 1;
    })));
  result.flood = {statuses, ms: performance.now() - started};
  parent.postMessage({hostile: result}, "*");
})();
