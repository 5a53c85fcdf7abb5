// Calls in Chromium with fake camera and microphone over the real LiveKit server: the time from
// "接听" to the first remote video frame on the answering side, and a 9-person video meeting's frame
// times and JavaScript heap on one participant's page.
import { afterEach, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "../../web/e2e/browser";
import { MatrixUser, WEB } from "../../web/e2e/devstack";

const RUNS = Number(process.env.QEVO_BENCH_RUNS ?? 5);
const open: Browser[] = [];
afterEach(async () => {
  await Promise.all(open.splice(0).map((b) => b.close()));
});

const sessionOf = (u: MatrixUser) => ({ userId: u.userId, deviceId: u.deviceId, homeserver: u.homeserver, accessToken: u.token, refreshToken: u.refreshToken });

async function openApp(user: MatrixUser, room: string): Promise<Page> {
  const b = await launch();
  open.push(b);
  await b.context.addInitScript((r) => {
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, sessionOf(user));
  await b.page.goto(`${WEB}/#/chat/${encodeURIComponent(room)}`);
  await b.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
  return b.page;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;
const pct = (xs: number[], p: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))] ?? NaN;

test("answer to first remote frame", async () => {
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const a = await MatrixUser.create("acme", { displayname: "呼叫方" });
    const b = await MatrixUser.create("acme", { displayname: "接听方" });
    const dm = await a.createRoom({ direct: true, invite: [b] });
    await b.join(dm);
    const pa = await openApp(a, dm);
    const pb = await openApp(b, dm);
    await pa.getByRole("button", { name: "视频通话", exact: true }).first().click();
    const answer = pb.locator("[data-incoming]").getByRole("button", { name: "接听", exact: true });
    await answer.waitFor({ timeout: 20_000 });
    // Clicked and watched inside the page, so the figure is the page's own clock.
    const ms = await pb.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const button = [...document.querySelectorAll("[data-incoming] button")].find((el) => el.textContent === "接听") as HTMLButtonElement;
          const t0 = performance.now();
          button.click();
          const poll = () => {
            const video = [...document.querySelectorAll<HTMLVideoElement>("[data-call-window] video[data-track=camera]")].find((v) => !v.closest("[data-self-tile]"));
            if (video && video.getVideoPlaybackQuality().totalVideoFrames > 0) resolve(performance.now() - t0);
            else requestAnimationFrame(poll);
          };
          poll();
        }),
    );
    times.push(ms);
    await Promise.all(open.splice(0).map((x) => x.close()));
  }
  console.log(`answer → first remote frame: median ${median(times).toFixed(0)} ms over ${times.length} runs (${times.map((t) => t.toFixed(0)).join(", ")})`);
  expect(times.length).toBe(RUNS);
});

test("a 9-person video meeting: frame times and heap on one page", async () => {
  const people = await Promise.all(Array.from({ length: 9 }, (_, i) => MatrixUser.create("acme", { displayname: `参会${i + 1}` })));
  const [host, ...rest] = people;
  const group = await host!.createRoom({ name: "九人会", invite: rest });
  await Promise.all(rest.map((u) => u.join(group)));
  const pages = [await openApp(host!, group)];
  await pages[0]!.getByRole("button", { name: "视频会议", exact: true }).first().click();
  for (const u of rest) {
    const p = await openApp(u, group);
    pages.push(p);
    await p.locator("[data-call-banner]").getByRole("button", { name: "加入", exact: true }).click();
  }
  const watched = pages[0]!;
  await watched.waitForFunction(() => document.querySelectorAll("[data-call-window] [data-tile]").length >= 9, undefined, { timeout: 120_000 });
  await watched.waitForTimeout(5_000);
  const frames = await watched.evaluate(
    () =>
      new Promise<number[]>((resolve) => {
        const gaps: number[] = [];
        let last = performance.now();
        const tick = (now: number) => {
          gaps.push(now - last);
          last = now;
          if (gaps.length < 600) requestAnimationFrame(tick);
          else resolve(gaps.slice(1));
        };
        requestAnimationFrame(tick);
      }),
  );
  const cdp = await watched.context().newCDPSession(watched);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = (await cdp.send("Runtime.getHeapUsage")) as { usedSize: number };
  const over = frames.filter((f) => f > 33).length;
  console.log(`9-person meeting: frame gap median ${median(frames).toFixed(1)} ms, p99 ${pct(frames, 0.99).toFixed(1)} ms, max ${Math.max(...frames).toFixed(1)} ms, ${over} of ${frames.length} over 33 ms; JS heap ${(usedSize / 2 ** 20).toFixed(1)} MiB`);
  expect(frames.length).toBeGreaterThan(0);
});
