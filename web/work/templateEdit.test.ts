import { describe, expect, test } from "vitest";
import type { ApprovalField } from "./approvalValues";

localStorage.setItem("qevo.lang", "zh");
const { blankTemplate, defaultCondition, moveItem, newField, newNode, nextFieldKey, splitOptions, withType } = await import("./templateEdit");

const fields = (...keys: string[]) => keys.map((key): ApprovalField => ({ key, label: key, type: "text" }));

describe("template editor rules", () => {
  test.each([
    [["f1", "f3"], "f4"],
    [["f1", "f2"], "f3"],
    [["f2", "f3"], "f4"],
    [["reason", "amount"], "f3"],
    [[], "f1"],
  ])("fields %j get %s next", (keys, next) => expect(nextFieldKey(fields(...keys))).toBe(next));

  test("options split at either comma, trimmed, without empty pieces", () => {
    expect(splitOptions("a，b,, c")).toEqual(["a", "b", "c"]);
    expect(splitOptions(" ， ")).toEqual([]);
  });

  test("moves stop at the ends", () => {
    expect(moveItem(["a", "b", "c"], 0, -1)).toEqual(["a", "b", "c"]);
    expect(moveItem(["a", "b", "c"], 2, 1)).toEqual(["a", "b", "c"]);
    expect(moveItem(["a", "b", "c"], 0, 1)).toEqual(["b", "a", "c"]);
  });

  test("choice types keep or get options, other types drop them; a new choice field has two", () => {
    const choice = { key: "f1", label: "x", type: "select" as const, options: ["甲"] };
    expect(withType(choice, "multiselect").options).toEqual(["甲"]);
    expect(withType(choice, "text")).not.toHaveProperty("options");
    expect(withType({ key: "f1", label: "x", type: "text" }, "select").options).toEqual(["选项 1", "选项 2"]);
    expect(newField("select", fields("f1"))).toMatchObject({ key: "f2", label: "单选", options: ["选项 1", "选项 2"] });
  });

  test("a condition takes the first number or money field, over 5000; none without one", () => {
    const list: ApprovalField[] = [{ key: "f1", label: "事由", type: "textarea" }, { key: "f2", label: "预算", type: "money" }, { key: "f3", label: "数量", type: "number" }];
    expect(defaultCondition(list)).toEqual({ field: "f2", op: ">", value: 5000 });
    expect(defaultCondition(list.slice(0, 1))).toBeUndefined();
  });

  test("a new template starts in the interface language", () => expect(blankTemplate().category).toBe("其他"));

  test("steps added in the same millisecond get different ids", () => {
    const ids = new Set(Array.from({ length: 50 }, () => newNode().id));
    expect(ids.size).toBe(50);
  });
});
