// @vitest-environment happy-dom
import { beforeEach, describe, expect, test, vi } from "vitest";
localStorage.setItem("qevo.lang", "en");

vi.mock("../core/index", () => ({
  apiBase: "http://gw:8010",
  clientHolder: { hasClient: () => true, current: () => ({ userId: "@me:acme", accessToken: "tok" }) },
  listSessions: () => [],
}));
vi.mock("../core/gateway", () => ({ authFetch: vi.fn(), refreshSession: vi.fn() }));
vi.mock("../core/sessions", () => ({ liveClientOf: () => undefined }));

import type { UploadRecord, UploadRow } from "./UploadQueue";
const q = await import("./UploadQueue");
const { uploadDeps, UploadQueue, enqueueUploads, RESUME_KEY } = q;
const { DriveError } = await import("./DriveApi");

interface Sent {
  method: string;
  path: string;
  size: number;
  token: string;
}

let sent: Sent[];
let jsonCalls: Array<[string, string, unknown]>;
let waits: number[];
let partFails: Map<number, number>;
let record: UploadRecord;
let pending: Array<() => void>;
let hold: boolean;

const file = (size: number, name = "f.bin", lastModified = 1000) => new File([new Uint8Array(size)], name, { lastModified });
const flush = async () => {
  for (let i = 0; i < 60; i++) await Promise.resolve();
};

beforeEach(() => {
  q.resetUploadQueue();
  localStorage.removeItem(RESUME_KEY);
  sent = [];
  jsonCalls = [];
  waits = [];
  partFails = new Map();
  pending = [];
  hold = false;
  record = { upload_id: "u1", parts: 3, part_size: 4 * 1024 * 1024, received: [] };
  uploadDeps.token = () => "tok";
  // Stand-ins that settle within a few microtasks: the bytes' length and a digest of it.
  uploadDeps.read = async (b) => new ArrayBuffer(b.size);
  uploadDeps.digest = async (d) => new Uint8Array(32).fill(d.byteLength % 251).buffer;
  uploadDeps.refresh = async () => "fresh";
  uploadDeps.sleep = async (ms, signal) => {
    waits.push(ms);
    if (signal.aborted) throw q.abortError();
  };
  uploadDeps.send = async ({ method, url, body, token, signal, onProgress }) => {
    const path = url.replace("http://gw:8010/_dovrask/drive", "");
    sent.push({ method, path, size: body.size, token });
    if (hold) await new Promise<void>((r) => pending.push(r));
    if (signal.aborted) throw q.abortError();
    const n = Number(/\/uploads\/[^/]+\/(\d+)$/.exec(path)?.[1] ?? 0);
    const left = partFails.get(n) ?? 0;
    if (left > 0) {
      partFails.set(n, left - 1);
      return { status: 500, body: { error: "坏了" } };
    }
    onProgress(body.size);
    return { status: 200, body: { id: "new", name: "f.bin" } };
  };
  uploadDeps.json = (async (_row: UploadRow, method: string, path: string, body?: unknown) => {
    jsonCalls.push([method, path, body]);
    if (method === "GET" && path.startsWith("/uploads/")) return record;
    if (method === "POST" && path === "/uploads") return record;
    return { id: "done-item" };
  }) as typeof uploadDeps.json;
});

const rowsNow = () => UploadQueue.getSnapshot();

describe("upload attempts", () => {
  test("8,388,608 bytes go up in one request; one byte more opens a resumable upload", async () => {
    enqueueUploads([file(8_388_608, "a.bin")], "p1");
    await flush();
    expect(sent).toEqual([{ method: "POST", path: "/upload?parent=p1&name=a.bin&on_conflict=rename", size: 8_388_608, token: "tok" }]);
    record = { upload_id: "u1", parts: 3, part_size: 4_194_304, received: [] };
    enqueueUploads([file(8_388_609, "b.bin")], "p1", "version");
    await flush();
    expect(jsonCalls[0]).toEqual(["POST", "/uploads", { parent: "p1", name: "b.bin", size: 8_388_609, on_conflict: "version" }]);
    expect(sent.slice(1).map((s) => [s.path, s.size])).toEqual([["/uploads/u1/1", 4_194_304], ["/uploads/u1/2", 4_194_304], ["/uploads/u1/3", 1]]);
    expect(rowsNow().map((r) => r.status)).toEqual(["done", "done"]);
    expect(JSON.parse(localStorage.getItem(RESUME_KEY)!)).toEqual({});
  });

  test("three run at once; each finished row starts the next waiting one", async () => {
    hold = true;
    const done: string[] = [];
    const off = UploadQueue.onDone((r) => done.push(r.name));
    enqueueUploads([1, 2, 3, 4, 5].map((i) => file(10, `${i}.txt`)), "p");
    await flush();
    expect(rowsNow().map((r) => r.status)).toEqual(["uploading", "uploading", "uploading", "queued", "queued"]);
    pending.shift()!();
    await flush();
    expect(rowsNow().map((r) => r.status)).toEqual(["done", "uploading", "uploading", "uploading", "queued"]);
    while (pending.length) (pending.shift()!(), await flush());
    expect(done).toEqual(["1.txt", "2.txt", "3.txt", "4.txt", "5.txt"]);
    off();
  });

  test("a part failing twice is sent three times with waits of 1 s and 2 s", async () => {
    partFails.set(2, 2);
    enqueueUploads([file(8_388_609)], "p");
    await flush();
    expect(sent.map((s) => s.path)).toEqual(["/uploads/u1/1", "/uploads/u1/2", "/uploads/u1/2", "/uploads/u1/2", "/uploads/u1/3"]);
    expect(waits).toEqual([1000, 2000]);
    expect(rowsNow()[0]!.status).toBe("done");
  });

  test("four failures end in error and keep the resume entry; resume asks the service and sends only the missing parts", async () => {
    partFails.set(2, 4);
    enqueueUploads([file(8_388_609)], "p");
    await flush();
    const row = rowsNow()[0]!;
    expect(row).toMatchObject({ status: "error", error: "坏了" });
    expect(waits).toEqual([1000, 2000, 3000]);
    expect(JSON.parse(localStorage.getItem(RESUME_KEY)!)).toEqual({ "p|f.bin|8388609|1000": "u1" });

    sent = [];
    jsonCalls = [];
    record = { upload_id: "u1", parts: 3, part_size: 4_194_304, received: [1, 3] };
    const sentSeen: number[] = [];
    const off = UploadQueue.subscribe(() => sentSeen.push(UploadQueue.getSnapshot()[0]!.sent));
    UploadQueue.retry(row.key);
    await flush();
    off();
    expect(jsonCalls[0]).toEqual(["GET", "/uploads/u1", undefined]);
    expect(sent.map((s) => s.path)).toEqual(["/uploads/u1/2"]);
    // sent stays from the failed attempt until the first report, which counts the stored parts at their real lengths (part 3 is 1 byte)
    expect(sentSeen.find((b) => b !== 4_194_304)).toBe(4_194_304 + 1);
    expect(rowsNow()[0]!.status).toBe("done");
  });

  test("an upload the service forgot is opened again; another last-modified time is another upload", async () => {
    localStorage.setItem(RESUME_KEY, JSON.stringify({ "p|f.bin|8388609|1000": "gone" }));
    uploadDeps.json = (async (_r: UploadRow, method: string, path: string) => {
      jsonCalls.push([method, path, undefined]);
      if (path === "/uploads/gone") throw new Error("404");
      return path === "/uploads" ? { ...record, upload_id: "u2" } : { id: "x" };
    }) as typeof uploadDeps.json;
    enqueueUploads([file(8_388_609, "f.bin", 2000)], "p");
    await flush();
    expect(jsonCalls[0]).toEqual(["POST", "/uploads", undefined]);
    enqueueUploads([file(8_388_609, "f.bin", 1000)], "p");
    await flush();
    expect(jsonCalls.slice(2, 4).map((c) => c[1])).toEqual(["/uploads/gone", "/uploads"]);
  });

  test("a cancel during the wait after a failed part sends nothing more", async () => {
    partFails.set(1, 1);
    let release: (() => void) | undefined;
    uploadDeps.sleep = (ms, signal) =>
      new Promise((resolve, reject) => {
        waits.push(ms);
        release = resolve;
        signal.addEventListener("abort", () => reject(q.abortError()));
      });
    enqueueUploads([file(8_388_609)], "p");
    await flush();
    expect(waits).toEqual([1000]);
    UploadQueue.cancel(rowsNow()[0]!.key);
    await flush();
    release?.();
    await flush();
    expect(sent).toHaveLength(1);
    expect(rowsNow()[0]!.status).toBe("cancelled");
    expect(UploadQueue.clear()).toBe(true);
  });

  test("a refused token is refreshed once for the row's own account; the queue can't close while busy", async () => {
    const tokens: string[] = [];
    uploadDeps.send = async ({ token, onProgress, body }) => {
      tokens.push(token);
      if (token === "tok") return { status: 401, body: { errcode: "M_UNKNOWN_TOKEN" } };
      onProgress(body.size);
      return { status: 200, body: { id: "x" } };
    };
    hold = false;
    enqueueUploads([file(5)], "p");
    expect(UploadQueue.clear()).toBe(false);
    await flush();
    expect(tokens).toEqual(["tok", "fresh"]);
    expect(rowsNow()[0]).toMatchObject({ status: "done", account: "@me:acme", base: "http://gw:8010" });
  });

  test.each<[string, (f: File) => void]>([
    ["its size", (f) => Object.defineProperty(f, "size", { value: 9_000_000 })],
    ["its modification time", (f) => Object.defineProperty(f, "lastModified", { value: 5000 })],
    ["the engine refusing to read it", () => (uploadDeps.read = async () => Promise.reject(Object.assign(new Error("gone"), { name: "NotReadableError" })))],
  ])("a file that changed on disk between parts (%s) ends in error, sends nothing more and forgets its upload", async (_, change) => {
    const f = file(8_388_609);
    uploadDeps.send = async ({ method, url, body, onProgress }) => {
      sent.push({ method, path: url.replace("http://gw:8010/_dovrask/drive", ""), size: body.size, token: "" });
      onProgress(body.size);
      change(f);
      return { status: 200, body: {} };
    };
    enqueueUploads([f], "p");
    await flush();
    expect(sent.map((x) => x.path)).toEqual(["/uploads/u1/1"]);
    expect(rowsNow()[0]).toMatchObject({ status: "error", error: "The file changed after it was picked. Pick it again to upload" });
    expect(jsonCalls.map((c) => c[1])).toEqual(["/uploads"]);
    expect(JSON.parse(localStorage.getItem(RESUME_KEY)!)).toEqual({});
  });

  test("complete carries a digest over every part, parts stored earlier read again; the service refusing it reads as a changed file", async () => {
    uploadDeps.read = (b) => b.arrayBuffer();
    uploadDeps.digest = (d) => crypto.subtle.digest("SHA-256", d);
    const bytes = new Uint8Array(8_388_609).map((_, i) => i % 7);
    record = { upload_id: "u1", parts: 3, part_size: 4_194_304, received: [2] };
    localStorage.setItem(RESUME_KEY, JSON.stringify({ "p|f.bin|8388609|1000": "u1" }));
    let complete: unknown;
    uploadDeps.json = (async (_r: UploadRow, method: string, path: string, body?: unknown) => {
      if (path.endsWith("/complete")) {
        complete = body;
        throw DriveError.from(409, { errcode: "DOVRASK_DRIVE_UPLOAD_CHANGED", error: "文件在上传过程中被改动过" });
      }
      return record;
    }) as typeof uploadDeps.json;
    enqueueUploads([new File([bytes], "f.bin", { lastModified: 1000 })], "p");
    await vi.waitFor(() => expect(rowsNow()[0]!.status).toBe("error"));
    expect(sent.map((x) => x.path)).toEqual(["/uploads/u1/1", "/uploads/u1/3"]);
    const parts = await Promise.all([0, 1, 2].map((n) => crypto.subtle.digest("SHA-256", bytes.slice(n * 4_194_304, (n + 1) * 4_194_304))));
    const joined = new Uint8Array(96);
    parts.forEach((d, i) => joined.set(new Uint8Array(d), i * 32));
    const want = Buffer.from(await crypto.subtle.digest("SHA-256", joined)).toString("hex");
    expect(complete).toEqual({ sha256_parts: want });
    expect(rowsNow()[0]!.error).toBe("The file changed after it was picked. Pick it again to upload");
  });

  test("the same large file dropped twice makes two uploads, and neither resumes the other's", async () => {
    let opened = 0;
    const completed: string[] = [];
    uploadDeps.json = (async (_r: UploadRow, method: string, path: string) => {
      jsonCalls.push([method, path, undefined]);
      if (path === "/uploads") return { ...record, upload_id: `u${++opened}` };
      if (path.startsWith("/uploads/") && method === "GET") return { ...record, upload_id: path.slice(9) };
      completed.push(path);
      return { id: "x" };
    }) as typeof uploadDeps.json;
    hold = true;
    const f = file(8_388_609);
    enqueueUploads([f], "p");
    await flush();
    enqueueUploads([f], "p");
    await flush();
    while (pending.length) (pending.shift()!(), await flush());
    expect(completed.sort()).toEqual(["/uploads/u1/complete", "/uploads/u2/complete"]);
    expect(rowsNow().map((r) => r.status)).toEqual(["done", "done"]);
    expect(new Set(rowsNow().map((r) => r.key)).size).toBe(2);
  });

  test("a resumed upload's speed counts only this attempt's bytes", async () => {
    let clock = 0;
    uploadDeps.now = () => clock;
    record = { upload_id: "u1", parts: 3, part_size: 4_194_304, received: [1, 2] };
    localStorage.setItem(RESUME_KEY, JSON.stringify({ "p|f.bin|8388609|1000": "u1" }));
    uploadDeps.send = async ({ onProgress }) => {
      clock = 1000;
      onProgress(1);
      return { status: 200, body: {} };
    };
    const speeds: number[] = [];
    const off = UploadQueue.subscribe(() => speeds.push(UploadQueue.getSnapshot()[0]?.speed ?? 0));
    enqueueUploads([file(8_388_609)], "p");
    await flush();
    off();
    expect(Math.max(...speeds)).toBe(1);
    uploadDeps.now = () => Date.now();
  });
});
