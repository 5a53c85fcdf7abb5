// happy-dom's Node.prototype.nodeName getter answers "" for every node, while browsers answer the
// node's real name; DOMPurify reads that getter, so tests get the browser behaviour back here.
const base = Object.getOwnPropertyDescriptor(Node.prototype, "nodeName");
if (base?.get && document.createElement("b").nodeName === "B" && base.get.call(document.createElement("b")) === "") {
  Object.defineProperty(Node.prototype, "nodeName", {
    configurable: true,
    get(this: Node): string {
      for (let p = Object.getPrototypeOf(this); p && p !== Node.prototype; p = Object.getPrototypeOf(p)) {
        const d = Object.getOwnPropertyDescriptor(p, "nodeName");
        if (d?.get) return d.get.call(this) as string;
      }
      return "";
    },
  });
}


// The rules' texts are asserted in Chinese, the source language; i18n reads this at load.
localStorage.setItem("qevo.lang", "zh");
export {};
