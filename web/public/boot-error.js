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
  // A script or module preload that cannot be fetched fires a plain event on its element, not a
  // window error: catch it on the way down.
  window.addEventListener(
    "error",
    function (e) {
      var el = e.target;
      if (!el || el === window || !el.tagName) return;
      var tag = String(el.tagName).toUpperCase();
      if (tag !== "SCRIPT" && !(tag === "LINK" && /preload/i.test(el.rel || ""))) return;
      var src = el.src || el.href || "";
      show("无法加载 " + src + "\n" + src + "::");
    },
    true,
  );
  window.addEventListener("unhandledrejection", function (e) {
    var r = e.reason;
    show(r && r.stack ? asText(r.stack) : r && r.message ? asText(r.message) : asText(r));
  });
})();
