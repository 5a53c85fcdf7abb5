import "../core/testEnv.testutil";
import { describe, expect, it } from "vitest";
import type { Participant } from "livekit-client";
import type { Room } from "matrix-js-sdk";
import { addablePeople } from "./AddPeopleDialog";
import { notJoinedMembers, raisedHandsFirst } from "./MembersPanel";

const person = (identity: string, hand = "") => ({ identity, attributes: { hand } }) as unknown as Participant;
const roomWith = (...ids: string[]) => ({ getJoinedMembers: () => ids.map((userId) => ({ userId })) }) as unknown as Room;

describe("the members panel", () => {
  it("puts raised hands first in the order they went up, the rest in window order", () => {
    const people = [person("me"), person("a"), person("b", "2000"), person("c", ""), person("d", "1000")];
    expect(raisedHandsFirst(people).map((p) => p.identity)).toEqual(["d", "b", "me", "a", "c"]);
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
  const people = [
    { userId: "@wang:acme", name: "小王" },
    { userId: "@li:acme", name: "老李" },
    { userId: "@conduit:acme", name: "Conduit" },
    { userId: "@zhang:acme", name: "Zhang San" },
  ];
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
