// An avatar's face without its picture: the initials on the id's colour. Light enough for the boot
// splash, which draws the saved rows before the chat core has loaded.
import type { CSSProperties, ReactNode } from "react";
import { colorFor, initials } from "../core/avatarLook";

export function avatarBox(size: number, group: boolean): CSSProperties {
  return { width: size, height: size, borderRadius: group ? size * 0.28 : size / 2, flex: "none", display: "block" };
}

export function AvatarFace({ id, name, size, group }: { id: string; name: string; size: number; group: boolean }) {
  return (
    <span
      aria-hidden="true"
      style={{
        ...avatarBox(size, group),
        background: colorFor(id),
        color: "#fff",
        fontSize: size * 0.36,
        fontWeight: 500,
        display: "grid",
        placeItems: "center",
        overflow: "hidden",
        whiteSpace: "nowrap",
      }}
    >
      {initials(name || id)}
    </span>
  );
}

/** The avatar's frame; the boot splash puts the face alone in it. */
export function AvatarFrame({ size, children }: { size: number; children: ReactNode }) {
  return <span style={{ position: "relative", display: "inline-block", width: size, height: size, flex: "none" }}>{children}</span>;
}
