// Start-up errors are shown as text while nothing else has been drawn, so a failed boot is never a blank window.
(function () {
  function show(text) {
    var root = document.getElementById("root");
    if (!root || root.firstElementChild) return;
    var pre = document.createElement("pre");
    pre.style.padding = "24px";
    pre.style.color = "#c00";
    pre.style.whiteSpace = "pre-wrap";
    // Error texts may carry user-controlled content: text only, never markup.
    pre.textContent = "启动出错：" + text;
    root.textContent = "";
    root.appendChild(pre);
  }
  function asText(value) {
    try {
      return String(value);
    } catch (_) {
      return Object.prototype.toString.call(value);
    }
  }
  window.addEventListener("error", function (e) {
    var where = [e.filename || "", e.lineno || "", e.colno || ""].join(":");
    var text = (e.message || "") + "\n" + where;
    if (e.error && e.error.stack) text += "\n" + e.error.stack;
    show(text);
  });
  window.addEventListener("unhandledrejection", function (e) {
    var r = e.reason;
    show(r && r.stack ? asText(r.stack) : r && r.message ? asText(r.message) : asText(r));
  });
})();
