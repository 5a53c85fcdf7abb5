// Stands in for the call page: asks for its session through the binding, tries what it must not
// do, and reports what it saw back to the main window.
const waiting = new Map();
let next = 0;
window.__qevoCallDispatch = (answer) => {
  if (answer.event) {
    void send("call_update", { pushed: answer.event });
    return;
  }
  waiting.get(answer.id)?.(answer);
  waiting.delete(answer.id);
};
function send(cmd, args) {
  const id = String(++next);
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    window.__qevoCall(JSON.stringify({ id, cmd, args }));
  });
}
async function reachable(url) {
  try {
    await fetch(url, { mode: "no-cors" });
    return true;
  } catch {
    return false;
  }
}
const ready = await send("call_ready");
const refused = await send("secret_get", { key: "matrix" });
await send("call_update", {
  probe: {
    session: ready.value,
    refused: refused.ok === false ? refused.error : "",
    offOrigin: await reachable("http://localhost:8008/_matrix/client/versions"),
    secure: window.isSecureContext,
    origin: location.origin,
    lang: new URLSearchParams(location.search).get("lang"),
    bridge: typeof window.__DOVRASK_HOST__,
    storage: localStorage.length + document.cookie.length,
    csp: (await fetch(location.href)).headers.get("content-security-policy") !== null,
  },
});
