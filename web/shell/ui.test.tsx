import "../core/testEnv.testutil";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { bindToaster, ErrorState, errorText, fileExtension, isoDate, relativeTime, sizeText, toast, Toaster, type ToastMessage } from "./ui";
import { pickerCandidates } from "./PeoplePicker";

describe("relativeTime and isoDate", () => {
  const now = new Date(2026, 2, 15, 14, 30, 0).getTime();
  it.each([
    [0, ""],
    [now - 59_000, "刚刚"],
    [now - 61_000, "1 分钟前"],
    [now - 59 * 60_000, "59 分钟前"],
    [now - 61 * 60_000, "今天 13:29"],
    [new Date(2026, 2, 15, 0, 5).getTime(), "今天 00:05"],
    [new Date(2026, 2, 14, 23, 59).getTime(), "昨天 23:59"],
    [new Date(2026, 2, 13, 9, 3).getTime(), "3月13日 09:03"],
  ])("%s gives %s", (ms, text) => {
    expect(relativeTime(ms, now)).toBe(text);
  });

  it("pads the local date", () => {
    expect(isoDate(new Date(2026, 0, 5, 23, 59))).toBe("2026-01-05");
  });
});

describe("size and file texts", () => {
  it.each([
    [0, "0 B"],
    [1024, "1024 B"],
    [1025, "1 KB"],
    [1_048_576, "1024 KB"],
    [1_048_577, "1.0 MB"],
    [5.25 * 1_048_576, "5.3 MB"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it("takes the extension after the last dot, at most four letters", () => {
    expect(["a.tar.gz", "README", "x.jpeg2000", "photo.PNG", "dot."].map(fileExtension)).toEqual(["GZ", "FILE", "JPEG", "PNG", "FILE"]);
  });
});

describe("errorText", () => {
  it("gives messages of errors and error-like records, else the text form", () => {
    expect([new Error("boom"), { message: "cloud says no", status: 400 }, "plain", 42, null].map(errorText)).toEqual(["boom", "cloud says no", "plain", "42", "null"]);
  });
});

describe("toast", () => {
  afterEach(() => vi.useRealTimers());

  it("shows one message at a time for 2,600 ms, and a replaced message's time does not clear the newer one", () => {
    vi.useFakeTimers();
    const shown: Array<ToastMessage | null> = [];
    const unbind = bindToaster((m) => shown.push(m));
    toast("first");
    vi.advanceTimersByTime(2000);
    toast("second", "err");
    vi.advanceTimersByTime(1000); // past the first one's 2,600 ms
    expect(shown).toEqual([{ text: "first", tone: "ok" }, { text: "second", tone: "err" }]);
    vi.advanceTimersByTime(1600);
    expect(shown.at(-1)).toBeNull();
    unbind();
    toast("nobody listens");
    expect(shown).toHaveLength(3);
  });

  it("goes to the latest mounted toaster", () => {
    const a: string[] = [];
    const b: string[] = [];
    const unbindA = bindToaster((m) => m && a.push(m.text));
    const unbindB = bindToaster((m) => m && b.push(m.text));
    unbindA(); // an older toaster leaving must not cut off the newer one
    toast("hello");
    unbindB();
    expect([a, b]).toEqual([[], ["hello"]]);
  });
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function mounted() {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  const buttons = () => [...container.querySelectorAll("button")].map((b) => b.textContent);
  const done = () => {
    act(() => root.unmount());
    container.remove();
  };
  return { container, root, buttons, done };
}

describe("a toast with a button", () => {
  afterEach(() => vi.useRealTimers());

  it("can be pressed and stays 8,000 ms", () => {
    vi.useFakeTimers();
    const { root, container, buttons, done } = mounted();
    act(() => root.render(<Toaster />));
    const run = vi.fn();
    act(() => toast("a.csv 已下载", "ok", { label: "打开所在文件夹", run }));
    expect(buttons()).toEqual(["打开所在文件夹"]);
    act(() => container.querySelector("button")!.click());
    expect(run).toHaveBeenCalledTimes(1);
    act(() => void vi.advanceTimersByTime(7000));
    expect(container.textContent).toContain("a.csv 已下载");
    act(() => void vi.advanceTimersByTime(1000));
    expect(container.textContent).toBe("");
    done();
  });
});

describe("pickerCandidates", () => {
  const people = [
    { userId: "@alice:example.org", name: "Alice Wong" },
    { userId: "@bob:example.org", name: "bob" },
    { userId: "@Carol:Example.org", name: "carol" },
    { userId: "@dovrask_bot:example.org", name: "Bot" },
    { userId: "@_dovrask_ai:example.org", name: "AI" },
    { userId: "@conduit:example.org", name: "Conduit" },
    { userId: "@eve:partner.org", name: "Eve", org: "Partner" },
  ];
  const ids = (q: string, exclude: string[] = []) => pickerCandidates(people, q, exclude).map((p) => p.userId);

  it("keeps own people and drops service accounts, partners and excluded ones", () => {
    expect(ids("")).toEqual(["@alice:example.org", "@bob:example.org", "@Carol:Example.org"]);
    expect(ids("", ["@bob:example.org", "@Carol:Example.org"])).toEqual(["@alice:example.org"]);
  });

  it("matches names case-insensitively and ids as stored against the lower-cased query", () => {
    expect(ids("WONG")).toEqual(["@alice:example.org"]);
    expect(ids("EXAMPLE")).toEqual(["@alice:example.org", "@bob:example.org"]); // not "@Carol:Example.org"
    expect(ids("CAROL")).toEqual(["@Carol:Example.org"]); // through the name only
  });

  it("stops at 30 rows", () => {
    const many = Array.from({ length: 40 }, (_, i) => ({ userId: `@u${i}:x`, name: `U${i}` }));
    expect(pickerCandidates(many, "")).toHaveLength(30);
  });
});

describe("ErrorState", () => {
  it("never offers a retry for 403, and says the server's reason", () => {
    const denied = renderToStaticMarkup(<ErrorState error={{ status: 403, message: "你没有这项管理权限" }} onRetry={() => {}} />);
    expect(denied).toContain("没有权限");
    expect(denied).toContain("你没有这项管理权限");
    expect(denied).not.toContain("重试");
    const failed = renderToStaticMarkup(<ErrorState error={{ status: 500, message: "server down" }} onRetry={() => {}} />);
    expect(failed).toContain("server down");
    expect(failed).toContain("重试");
  });
});

describe("ViewBoundary", () => {
  it("keeps a throwing panel's failure there, reports it, and draws again on retry", async () => {
    const { act } = await import("react");
    const { createRoot } = await import("react-dom/client");
    const { ViewBoundary } = await import("./ui");
    const { reportClientError } = await import("./errorReport");
    const post = vi.fn(async () => undefined);
    reportClientError({ cloudBase: "https://cloud.test/_cloud", version: async () => "1", platform: () => "web", org: () => "", route: () => "#/contacts", post }, window);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    let broken = true;
    function Panel() {
      if (broken) throw new Error("panel exploded");
      return <p>panel ok</p>;
    }
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<div><nav>rail ok</nav><ViewBoundary><Panel /></ViewBoundary></div>));
    expect(host.textContent).toContain("rail ok");
    expect(host.textContent).toContain("加载失败");
    expect(host.textContent).toContain("panel exploded");
    await vi.waitFor(() => expect(post).toHaveBeenCalledWith("https://cloud.test/_cloud/telemetry/error", expect.objectContaining({ message: "Error: panel exploded", route: "#/contacts" })));
    broken = false;
    const retry = [...host.querySelectorAll("button")].find((b) => b.textContent === "重试")!;
    await act(async () => retry.click());
    expect(host.textContent).toContain("panel ok");
    expect(host.textContent).not.toContain("加载失败");
    await act(async () => root.unmount());
    host.remove();
  });
});
