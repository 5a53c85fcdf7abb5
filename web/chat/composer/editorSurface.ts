// The composer's editing surface in the DOM: text, line breaks and atomic mention chips, read
// back as message segments.
import type { Mention, MessageSegment } from "../../core/messageOps";

export const MENTION_MAX = 16;
const MENTION_QUERY = new RegExp(`(^|[^A-Za-z0-9])@([^\\s@]{0,${MENTION_MAX}})$`);

export function mentionQuery(before: string): { q: string; at: number } | null {
  const m = MENTION_QUERY.exec(before);
  if (!m) return null;
  return { q: m[2], at: m.index + m[1].length };
}

/** Line breaks inside an unclosed fence do not send. */
export function insideFence(before: string): boolean {
  return ((before.match(/```/g) ?? []).length & 1) === 1;
}

export function isChip(node: Node): node is HTMLElement {
  return node.nodeType === 1 && (node as HTMLElement).dataset.userId !== undefined;
}

export function readSegments(root: HTMLElement): MessageSegment[] {
  const out: MessageSegment[] = [];
  const push = (text: string) => {
    if (!text) return;
    const last = out[out.length - 1];
    if (typeof last === "string") out[out.length - 1] = last + text;
    else out.push(text);
  };
  const walk = (parent: Node) => {
    parent.childNodes.forEach((node) => {
      if (node.nodeType === 3) push((node.textContent ?? "").replace(/\u00a0/g, " "));
      else if (isChip(node)) out.push({ userId: node.dataset.userId!, name: node.dataset.name ?? "" });
      else if (node.nodeName === "BR") {
        if (!(parent === root && node === root.lastChild)) push("\n");
      } else if (node.nodeName === "DIV" || node.nodeName === "P") {
        if (out.length) push("\n");
        walk(node);
      } else walk(node);
    });
  };
  walk(root);
  return out;
}

export function chipNode(doc: Document, m: Mention): HTMLElement {
  const chip = doc.createElement("span");
  chip.contentEditable = "false";
  chip.className = "chip";
  chip.dataset.userId = m.userId;
  chip.dataset.name = m.name;
  chip.textContent = "@" + m.name;
  return chip;
}

export function textNodes(doc: Document, text: string): Node[] {
  const out: Node[] = [];
  text.split("\n").forEach((line, i) => {
    if (i > 0) out.push(doc.createElement("br"));
    if (line) out.push(doc.createTextNode(line));
  });
  return out;
}

export function fillSurface(root: HTMLElement, segs: MessageSegment[]): void {
  const doc = root.ownerDocument;
  root.replaceChildren(...segs.flatMap((s) => (typeof s === "string" ? textNodes(doc, s) : [chipNode(doc, s)])));
  // A trailing break needs one more to show its empty line; reading skips the root's last break.
  if (root.lastChild?.nodeName === "BR") root.append(doc.createElement("br"));
}

export function caretToEnd(root: HTMLElement): void {
  const sel = root.ownerDocument.getSelection();
  if (!sel) return;
  const range = root.ownerDocument.createRange();
  range.selectNodeContents(root);
  range.collapse(false);
  sel.removeAllRanges();
  sel.addRange(range);
}

/** Replaces the selection inside `root` with the nodes and puts the caret after them. */
export function insertAtCaret(root: HTMLElement, nodes: Node[]): void {
  const doc = root.ownerDocument;
  const sel = doc.getSelection();
  let range = sel && sel.rangeCount ? sel.getRangeAt(0) : null;
  if (!range || !root.contains(range.commonAncestorContainer)) {
    range = doc.createRange();
    range.selectNodeContents(root);
    range.collapse(false);
  }
  range.deleteContents();
  const frag = doc.createDocumentFragment();
  nodes.forEach((n) => frag.append(n));
  const last = frag.lastChild;
  range.insertNode(frag);
  if (last?.nodeName === "BR" && last === root.lastChild) root.append(doc.createElement("br"));
  if (last && sel) {
    const after = doc.createRange();
    after.setStartAfter(last);
    after.collapse(true);
    sel.removeAllRanges();
    sel.addRange(after);
  }
}

/** The text from the start of the surface to the caret, chips as "@name". */
export function textBeforeCaret(root: HTMLElement): string {
  const sel = root.ownerDocument.getSelection();
  if (!sel || !sel.rangeCount) return "";
  const range = sel.getRangeAt(0);
  if (!root.contains(range.startContainer)) return "";
  const pre = root.ownerDocument.createRange();
  pre.selectNodeContents(root);
  pre.setEnd(range.startContainer, range.startOffset);
  const holder = root.ownerDocument.createElement("div");
  holder.append(pre.cloneContents());
  return readSegments(holder).map((s) => (typeof s === "string" ? s : "@" + s.name)).join("");
}

/** Wraps the selection in markers; with none the caret ends between them. */
export function wrapSelection(root: HTMLElement, open: string, close: string): void {
  const doc = root.ownerDocument;
  const sel = doc.getSelection();
  if (!sel || !sel.rangeCount || !root.contains(sel.getRangeAt(0).commonAncestorContainer)) return;
  const range = sel.getRangeAt(0);
  const holder = doc.createElement("div");
  holder.append(range.cloneContents());
  const inner = readSegments(holder).map((s) => (typeof s === "string" ? s : "@" + s.name)).join("");
  const block = open === "`" && inner.includes("\n");
  const [a, b] = block ? ["```\n", "\n```"] : [open, close];
  range.deleteContents();
  const head = textNodes(doc, a + inner);
  const tail = textNodes(doc, b);
  insertAtCaret(root, head);
  if (inner) insertAtCaret(root, tail);
  else {
    const mark = sel.getRangeAt(0).cloneRange();
    insertAtCaret(root, tail);
    sel.removeAllRanges();
    sel.addRange(mark);
  }
}
