// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import type { Participant } from "livekit-client";
import type { Room } from "matrix-js-sdk";

const people = vi.hoisted(() => [
  { userId: "@wang:acme", name: "小王" },
  { userId: "@li:acme", name: "老李" },
  { userId: "@conduit:acme", name: "Conduit" },
  { userId: "@zhang:acme", name: "Zhang San" },
]);
vi.mock("../core/people", async (original) => ({ ...(await original<typeof import("../core/people")>()), directory: async () => people }));

import type { ActiveCall } from "./callStore";
import { AddPeopleDialog, addablePeople } from "./AddPeopleDialog";
import { notJoinedMembers } from "./callRoster";
import { byHand } from "./meetingActions";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const person = (identity: string, hand = "") => ({ identity, attributes: { hand } }) as unknown as Participant;
const roomWith = (...ids: string[]) => ({ getJoinedMembers: () => ids.map((userId) => ({ userId })) }) as unknown as Room;

describe("the members panel", () => {
  it("puts raised hands first in the order they went up, the rest in window order", () => {
    const people = [person("me"), person("a"), person("b", "2000"), person("c", ""), person("d", "1000")];
    expect(byHand(people).map((p) => p.identity)).toEqual(["d", "b", "me", "a", "c"]);
  });

  it.each([
    ["members of the room outside the call", false, ["@me:x", "@a:x", "@b:x"], ["@b:x"]],
    ["no bots", false, ["@me:x", "@conduit:x", "@tuwunel:x", "@dovrask:x", "@_dovrask_notice:x", "@c:x"], ["@c:x"]],
    ["nobody for a guest", true, ["@me:x", "@b:x"], []],
  ])("lists as not joined: %s", (_, guest, members, want) => {
    expect(notJoinedMembers({ guest }, roomWith(...members), new Set(["@me:x", "@a:x"]))).toEqual(want);
  });
});

describe("the add-people dialog", () => {
  it.each([
    ["", ["@li:acme", "@zhang:acme"]],
    ["老", ["@li:acme"]],
    ["zhang", ["@zhang:acme"]],
    [" SAN ", ["@zhang:acme"]],
    ["wang", []],
    ["conduit", []],
  ])("for %j offers %j (already in the call and bots left out)", (query, want) => {
    expect(addablePeople(people, new Set(["@wang:acme"]), query).map((p) => p.userId)).toEqual(want);
  });
});

describe("the add-people dialog in a direct call", () => {
  it("offers who is not in the call, counts the choice, invites them and closes once the invite is done", async () => {
    let finish = () => undefined as void;
    const invite = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const onClose = vi.fn();
    const host = document.body.appendChild(document.createElement("div"));
    const root = createRoot(host);
    await act(async () => root.render(<AddPeopleDialog call={{ mode: "direct" } as ActiveCall} inCall={new Set(["@wang:acme"])} invite={invite} onClose={onClose} />));
    const buttons = () => [...document.querySelectorAll("button")];
    const inviteButton = () => buttons().find((b) => b.textContent?.startsWith("邀请"))!;
    expect(document.body.textContent).toContain("添加成员（将转为多人会议）");
    expect(buttons().filter((b) => b.getAttribute("role") === "checkbox").map((b) => b.lastElementChild?.textContent)).toEqual(["老李", "Zhang San"]);
    expect([inviteButton().textContent, inviteButton().disabled]).toEqual(["邀请", true]);

    await act(async () => buttons().filter((b) => b.getAttribute("role") === "checkbox").forEach((b) => b.click()));
    expect(inviteButton().textContent).toBe("邀请（2）");
    await act(async () => inviteButton().click());
    expect(invite).toHaveBeenCalledWith(["@li:acme", "@zhang:acme"]);
    expect([inviteButton().textContent, inviteButton().disabled, onClose.mock.calls.length]).toEqual(["邀请中…", true, 0]);
    await act(async () => finish());
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => root.unmount());
  });
});
