// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { act, useState } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";
import { useMobileBack } from "./ui";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Layer({ name, onBack }: { name: string; onBack: (name: string) => void }) {
  useMobileBack(() => onBack(name));
  return null;
}

test("the phone's back closes only the newest open layer, then the one under it", () => {
  const closed: string[] = [];
  let openConfirm: (open: boolean) => void = () => undefined;
  function Dialog() {
    const [confirm, setConfirm] = useState(false);
    openConfirm = setConfirm;
    return (
      <>
        <Layer name="dialog" onBack={(n) => closed.push(n)} />
        {confirm && <Layer name="confirm" onBack={(n) => { closed.push(n); setConfirm(false); }} />}
      </>
    );
  }
  const host = document.createElement("div");
  act(() => createRoot(host).render(<Dialog />));
  act(() => openConfirm(true));
  const back = () => {
    const ev = new Event("mobile-back", { cancelable: true });
    act(() => void window.dispatchEvent(ev));
    return ev.defaultPrevented;
  };
  expect(back()).toBe(true);
  expect(closed).toEqual(["confirm"]);
  expect(back()).toBe(true);
  expect(closed).toEqual(["confirm", "dialog"]);
});
