import "../core/testEnv.testutil";
import { afterEach, describe, expect, it, vi } from "vitest";
import { linkClickHandler, takeRouteLink } from "./meetingLinks";

const ROOM = "!abc:acme.test";
const link = (origin: string, extra = "") => `${origin}/#/meet/${encodeURIComponent(ROOM)}/call_1${extra}`;

afterEach(() => {
  document.body.innerHTML = "";
  history.replaceState(null, "", "/");
});

describe("a meeting link as the route", () => {
  it("is consumed once, asks with the camera-off line, and joins by voice", async () => {
    history.replaceState(null, "", `/?x=1#/meet/${encodeURIComponent(ROOM)}/call_1?k=video`);
    const ask = vi.fn(async () => true);
    const open = vi.fn(async () => undefined);
    takeRouteLink(ask, open);
    expect(location.hash).toBe("#/chat");
    expect(location.search).toBe("?x=1");
    await Promise.resolve();
    await Promise.resolve();
    expect(ask).toHaveBeenCalledWith("要加入这个会议吗？", "将以语音方式加入（摄像头关闭），入会后可再打开。");
    expect(open).toHaveBeenCalledWith({ lkRoomId: ROOM, callId: "call_1", kind: "voice" });
    takeRouteLink(ask, open);
    expect(ask).toHaveBeenCalledTimes(1);
  });
});

describe("a meeting link clicked in a message", () => {
  function click(href: string, open = vi.fn(async () => undefined)) {
    document.body.innerHTML = `<a href="${href}"><span>加入</span></a>`;
    const handler = linkClickHandler(open);
    const e = new MouseEvent("click", { bubbles: true, cancelable: true });
    Object.defineProperty(e, "target", { value: document.querySelector("span") });
    handler(e);
    return { e, open };
  }

  it("joins at once with the link's own kind, asking nothing", () => {
    const { e, open } = click(link(location.origin, `?k=video&via=${encodeURIComponent("!g:acme.test")}`));
    expect(e.defaultPrevented).toBe(true);
    expect(open).toHaveBeenCalledWith({ lkRoomId: ROOM, callId: "call_1", via: "!g:acme.test", kind: "video" });
  });

  it.each([
    ["another host's link", link("https://elsewhere.example")],
    ["an ordinary link", `${location.origin}/#/chat/x`],
  ])("leaves %s to the normal handling", (_name, href) => {
    const { e, open } = click(href);
    expect(e.defaultPrevented).toBe(false);
    expect(open).not.toHaveBeenCalled();
  });
});
