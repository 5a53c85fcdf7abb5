import "../core/testEnv.testutil";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";
import { MediaPlayer } from "./MediaPlayer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it.each(["audio", "video"] as const)("says when %s cannot play, offers the download, and tries a new source again", (kind) => {
  const container = document.body.appendChild(document.createElement("div"));
  const root = createRoot(container);
  const onDownload = vi.fn();
  act(() => root.render(<MediaPlayer kind={kind} src="blob:a" onDownload={onDownload} />));
  expect(container.querySelector(kind)?.getAttribute("src")).toBe("blob:a");
  act(() => void container.querySelector(kind)!.dispatchEvent(new Event("error")));
  expect([container.querySelector(kind), container.querySelector("[role=alert]")?.textContent]).toEqual([null, "无法播放下载"]);
  act(() => container.querySelector("button")!.click());
  expect(onDownload).toHaveBeenCalledTimes(1);

  act(() => root.render(<MediaPlayer kind={kind} src="blob:b" />));
  expect(container.querySelector(kind)?.getAttribute("src")).toBe("blob:b");
  act(() => void container.querySelector(kind)!.dispatchEvent(new Event("error")));
  expect([container.textContent, container.querySelectorAll("button").length]).toEqual(["无法播放", 0]);
  act(() => root.unmount());
  container.remove();
});
