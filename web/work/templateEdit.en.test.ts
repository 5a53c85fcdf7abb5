import { expect, test } from "vitest";

localStorage.setItem("qevo.lang", "en");
const { blankTemplate } = await import("./templateEdit");

test("a new template starts in the interface language", () => {
  expect(blankTemplate()).toMatchObject({ category: "Other", fields: [{ key: "f1", label: "Reason", type: "textarea", required: true }], flow: [{ id: "n1", name: "Direct manager", type: "manager" }] });
});
