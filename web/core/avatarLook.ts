// How an avatar without a picture looks: a colour from the id and the name's initials. Nothing here
// loads the chat core, so the boot splash can draw the saved rows before it.
export const AVATAR_PALETTE = ["#4f6bed", "#14a37f", "#f5a623", "#e8590c", "#7b61ff", "#0ea5e9", "#d946ef", "#ef4444"];

export function colorFor(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return AVATAR_PALETTE[h % 8];
}

export function initials(name: string): string {
  const clean = name.replace(/^@/, "").trim();
  const chars = Array.from(clean);
  if (/[\u4e00-\u9fa5]/.test(clean)) return chars.slice(-2).join("");
  return chars.slice(0, 2).join("").toUpperCase();
}
