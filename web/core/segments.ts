// A message as the composer holds it: text runs and mentions. Kept apart from messageOps so that
// drafts can store segments without importing the message operations.
export interface Mention {
  userId: string;
  name: string;
}
export type MessageSegment = string | Mention;

export const isMention = (s: MessageSegment): s is Mention => typeof s !== "string";

export function segsText(segs: MessageSegment[]): string {
  return segs.map((s) => (isMention(s) ? "@" + s.name : s)).join("");
}
