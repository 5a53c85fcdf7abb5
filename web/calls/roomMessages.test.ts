import "../core/testEnv.testutil";
import { describe, expect, it } from "vitest";
import { hostNotice, parseData } from "./roomMessages";

const bytes = (text: string) => new TextEncoder().encode(text);

describe("the call service's host messages", () => {
  const names = (id: string, carried?: string) => (id === "@li:x" ? "老李" : (carried ?? id));
  it.each([
    ["muted me", { type: "muted" }, { text: "主持人已将你静音", chime: false }],
    ["muted everyone", { type: "muted", all: true }, { text: "主持人已将全员静音", chime: false }],
    ["removed someone in the room", { type: "removed", user_id: "@li:x" }, { text: "老李 已被主持人移出会议", chime: false }],
    ["removed someone gone, named by the service", { type: "removed", user_id: "@gone:x", name: "小张" }, { text: "小张 已被主持人移出会议", chime: false }],
    ["a knock", { type: "knock", name: "访客小赵" }, { text: "访客小赵 申请加入会议", chime: true }],
    ["a knock without a name", { type: "knock" }, null],
    ["anything else", { type: "end" }, null],
  ])("%s", (_name, data, want) => {
    expect(hostNotice(data, names)).toEqual(want);
  });

  it("reads only a JSON object", () => {
    expect(parseData(bytes('{"a":1}'))).toEqual({ a: 1 });
    expect([parseData(bytes("[1]")), parseData(bytes("7")), parseData(bytes("{no"))]).toEqual([null, null, null]);
  });
});
