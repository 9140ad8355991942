// What a test page tells its test: each report is POSTed to /report once the
// one before it has been answered, so the test sees them in the order the
// page made them (the page server answers requests on threads of its own).
let lastReport = Promise.resolve();
function report(kind, data) {
  const sent = lastReport.then(() => fetch("/report", {
    method: "POST", body: JSON.stringify({kind, data})}));
  lastReport = sent.catch(() => {});
  return sent;
}
