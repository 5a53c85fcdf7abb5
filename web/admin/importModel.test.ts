import { expect, test } from "vitest";
// The e-mail header words follow the display language.
localStorage.setItem("qevo.lang", "zh");
const { importErrorText, matchEmails, templateSheets, viaAgent } = await import("./importModel");
const { SheetError } = await import("./SheetCodec");
const { DirectoryError } = await import("../chat/people/DirectoryClient");

const members = new Map([["li@acme.cn", "@li:acme"], ["wang@acme.cn", "@wang:acme"]]);

test.each([
  [
    "no account column: one is added after padding or cutting rows to the header",
    [["姓名", "邮箱"], ["李", " LI@acme.cn ", "extra"], ["王"], ["赵", "zhao@x.cn"], ["钱", "zhao@x.cn"]],
    [["姓名", "邮箱", "账号"], ["李", " LI@acme.cn ", "@li:acme"], ["王", "", ""], ["赵", "zhao@x.cn", ""], ["钱", "zhao@x.cn", ""]],
    ["zhao@x.cn"],
  ],
  [
    "an account column keeps what is filled in",
    [["Account", "E-mail*"], ["@own:acme", "li@acme.cn"], ["", "wang@acme.cn"]],
    [["Account", "E-mail*"], ["@own:acme", "li@acme.cn"], ["@wang:acme", "wang@acme.cn"]],
    [],
  ],
  ["no e-mail column: untouched", [["账号", "姓名"], ["", "李"]], [["账号", "姓名"], ["", "李"]], []],
])("%s", (_, table, want, missing) => {
  expect(matchEmails(table, members)).toEqual({ table: want, missing });
});

test("the template's member sheet has the required mark and two fixed example rows of ten cells", () => {
  const [members] = templateSheets([{ key: "account", label: "账号", required: true }, { key: "email", label: "邮箱", required: false }]);
  expect(members!.rows[0]).toEqual(["账号*", "邮箱"]);
  expect(members!.rows.slice(1).map((r) => r.length)).toEqual([10, 10]);
  expect(members!.rows[1]![5]).toBe(members!.rows[2]![0]);
  expect(members!.widths).toEqual([14, 22, 10, 30, 14, 12, 10, 10, 12, 12]);
});

test.each([["ai:小助手|confirmed", "小助手"], ["ai:bot", "bot"], ["手工", "手工"]])("via %s shows %s", (via, agent) => {
  expect(viaAgent(via)).toBe(agent);
});

test.each([
  ["a string too long to build", new RangeError("Invalid string length"), "操作失败，请重试"],
  ["a request that never left", new TypeError("Failed to fetch"), "操作失败，请重试"],
  ["a DOM exception", new DOMException("The operation was aborted.", "AbortError"), "操作失败，请重试"],
  ["something that is not an error", "boom", "操作失败，请重试"],
  ["a codec text", new SheetError("Excel 文件已损坏"), "Excel 文件已损坏"],
  ["the service's text", new DirectoryError("找不到这次导入", 404), "找不到这次导入"],
  ["a plain error of ours", new Error("未登录"), "未登录"],
])("the page shows %s as its text or the fallback", (_, error, text) => {
  expect(importErrorText(error)).toBe(text);
});
