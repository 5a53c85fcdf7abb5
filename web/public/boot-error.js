// Start-up errors are shown as text while nothing else has been drawn, so a failed boot is never a blank window.
(function () {
  function show(text) {
    var root = document.getElementById("root");
    if (!root || root.firstElementChild) return;
    var pre = document.createElement("pre");
    pre.style.padding = "24px";
    pre.style.color = "#c00";
    pre.style.whiteSpace = "pre-wrap";
    pre.textContent = "启动出错：" + text;
    root.textContent = "";
    root.appendChild(pre);
  }
  window.addEventListener("error", function (e) {
    var where = [e.filename || "", e.lineno || "", e.colno || ""].join(":");
    var text = (e.message || "") + "\n" + where;
    if (e.error && e.error.stack) text += "\n" + e.error.stack;
    show(text);
  });
  window.addEventListener("unhandledrejection", function (e) {
    var r = e.reason;
    show(r && r.stack ? r.stack : r && r.message ? r.message : String(r));
  });
})();
