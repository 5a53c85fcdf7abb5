// One upload queue for the whole page: three files at a time, small files in one request, larger ones
// in parts through the resumable protocol, remembered in local storage so an upload resumes after a
// reload. Each row keeps the account and gateway it was queued under, so switching accounts mid-way
// never sends one account's file with another's token.
import { useSyncExternalStore } from "react";
import { apiBase, clientHolder, listSessions } from "../core/index";
import { refreshSession } from "../core/gateway";
import { liveClientOf } from "../core/sessions";
import { t } from "../shell/i18n";
import { DRIVE_PREFIX, DriveError, type DriveItem, driveRequest } from "./DriveApi";

export const ONE_SHOT_MAX = 8_388_608;
export const MAX_RUNNING = 3;
export const RETRY_WAITS_MS = [1000, 2000, 3000];
export const RESUME_KEY = "dovrask.drive.resume";

export type UploadStatus = "queued" | "uploading" | "done" | "error" | "cancelled";

export interface UploadRow {
  key: string;
  name: string;
  size: number;
  sent: number;
  speed: number;
  status: UploadStatus;
  parent: string;
  file: File;
  // the file's modification time when it was picked: a later one means other bytes
  modified: number;
  onConflict: "rename" | "version";
  error?: string;
  item?: DriveItem;
  abort?: AbortController;
  // the resumable upload this row owns once opened, so two rows of the same file never share one
  uploadId?: string;
  // who queued it and where: every request of the row goes to that gateway with that account's token
  account: string;
  base: string;
}

export interface UploadRecord {
  upload_id: string;
  parts: number;
  part_size: number;
  received?: number[];
}

// ---- the wire ------------------------------------------------------------------------------

export type ProgressSend = (req: { method: string; url: string; body: Blob; type: string; token: string; signal: AbortSignal; onProgress: (loaded: number) => void }) => Promise<{ status: number; body: Record<string, unknown> }>;

export const abortError = () => Object.assign(new Error(t("已取消", "Cancelled")), { name: "AbortError" });

/** A request that reports how much of its body went out; the status comes back with the parsed reply. */
export const xhrSend: ProgressSend = ({ method, url, body, type, token, signal, onProgress }) =>
  new Promise((resolve, reject) => {
    if (signal.aborted) return reject(abortError());
    const xhr = new XMLHttpRequest();
    xhr.open(method, url);
    xhr.setRequestHeader("authorization", "Bearer " + token);
    xhr.setRequestHeader("content-type", type);
    xhr.upload.onprogress = (e) => onProgress(e.loaded);
    const onAbort = () => xhr.abort();
    signal.addEventListener("abort", onAbort, { once: true });
    const done = () => signal.removeEventListener("abort", onAbort);
    xhr.onload = () => {
      done();
      let parsed: unknown = {};
      try {
        parsed = xhr.responseText ? JSON.parse(xhr.responseText) : {};
      } catch {
        parsed = {};
      }
      resolve({ status: xhr.status, body: parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {} });
    };
    xhr.onerror = () => (done(), reject(new Error(t("网络中断", "Connection lost"))));
    xhr.onabort = () => (done(), reject(abortError()));
    xhr.send(body);
  });

function tokenOf(account: string): string {
  const live = liveClientOf(account)?.client.getAccessToken();
  if (live) return live;
  const active = clientHolder.hasClient() ? clientHolder.current() : null;
  if (active?.userId === account) return active.accessToken;
  const stored = listSessions().find((r) => r.userId === account)?.accessToken;
  if (!stored) throw new Error(t("没有登录该组织", "Not signed in to this organization"));
  return stored;
}

export const uploadDeps = {
  send: xhrSend,
  token: tokenOf,
  refresh: (account: string, used: string) => refreshSession(account, used),
  json: <T>(row: UploadRow, method: string, path: string, body?: unknown) => driveRequest<T>(method, path, body, row.base),
  sleep: (ms: number, signal: AbortSignal) =>
    new Promise<void>((resolve, reject) => {
      if (signal.aborted) return reject(abortError());
      const id = setTimeout(() => (signal.removeEventListener("abort", stop), resolve()), ms);
      const stop = () => (clearTimeout(id), reject(abortError()));
      signal.addEventListener("abort", stop, { once: true });
    }),
  now: () => Date.now(),
  read: (blob: Blob): Promise<ArrayBuffer> => blob.arrayBuffer(),
  digest: (data: ArrayBuffer): Promise<ArrayBuffer> => crypto.subtle.digest("SHA-256", data),
  storage: (): Storage | null => {
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  },
};

/** One progress-reporting request with the row's account's token, refreshed once when refused. */
async function sendBytes(row: UploadRow, method: string, path: string, body: Blob, type: string, onProgress: (loaded: number) => void): Promise<Record<string, unknown>> {
  const signal = row.abort!.signal;
  const url = row.base + DRIVE_PREFIX + path;
  let token = uploadDeps.token(row.account);
  let reply = await uploadDeps.send({ method, url, body, type, token, signal, onProgress });
  if (reply.status === 401) {
    const fresh = await uploadDeps.refresh(row.account, token).catch(() => null);
    if (fresh && fresh !== token) {
      if (signal.aborted) throw abortError();
      token = fresh;
      reply = await uploadDeps.send({ method, url, body, type, token, signal, onProgress });
    }
  }
  if (reply.status < 200 || reply.status > 299) throw DriveError.from(reply.status, reply.body);
  return reply.body;
}

// ---- resume map ----------------------------------------------------------------------------

function readResume(): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(uploadDeps.storage()?.getItem(RESUME_KEY) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, string>) : {};
  } catch {
    return {};
  }
}

function writeResume(map: Record<string, string>): void {
  try {
    uploadDeps.storage()?.setItem(RESUME_KEY, JSON.stringify(map));
  } catch {
    /* a full or missing storage only costs the resume */
  }
}

export const resumeKey = (row: UploadRow) => [row.parent, row.file.name, row.size, row.modified].join("|");

// ---- a file that changed on disk -------------------------------------------------------------

export const fileChangedText = () => t("文件在选择后被改动过，请重新选择后上传", "The file changed after it was picked. Pick it again to upload");
const fileChanged = () => Object.assign(new Error(fileChangedText()), { name: "FileChanged" });

/** The bytes of one part as they are now; a file whose size or time moved on, or can't be read, changed. */
async function readPart(row: UploadRow, start: number, end: number): Promise<ArrayBuffer> {
  if (row.file.size !== row.size || row.file.lastModified !== row.modified) throw fileChanged();
  try {
    const bytes = await uploadDeps.read(row.file.slice(start, end));
    if (bytes.byteLength === end - start) return bytes;
  } catch (e) {
    if (isAbort(e)) throw e;
  }
  throw fileChanged();
}

const hex = (b: ArrayBuffer) => [...new Uint8Array(b)].map((x) => x.toString(16).padStart(2, "0")).join("");

// ---- one attempt ---------------------------------------------------------------------------

const isAbort = (e: unknown) => e instanceof Error && e.name === "AbortError";
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function uploadToDrive(row: UploadRow, notify: () => void): Promise<void> {
  const abort = new AbortController();
  row.abort = abort;
  row.status = "uploading";
  delete row.error;
  const started = uploadDeps.now();
  let base = 0; // bytes already stored before this attempt: the speed counts only this attempt's own
  notify();
  const progress = (b: number) => {
    row.sent = b;
    row.speed = Math.max(0, b - base) / Math.max(0.3, (uploadDeps.now() - started) / 1000);
    notify();
  };
  try {
    if (row.size <= ONE_SHOT_MAX) {
      const q = new URLSearchParams({ parent: row.parent, name: row.name, on_conflict: row.onConflict });
      const bytes = new Blob([await readPart(row, 0, row.size)]);
      row.item = (await sendBytes(row, "POST", `/upload?${q}`, bytes, row.file.type || "application/octet-stream", progress)) as unknown as DriveItem;
    } else {
      row.item = await resumable(row, abort.signal, progress, (b) => (base = b));
    }
    row.sent = row.size;
    row.status = "done";
  } catch (e) {
    if (isAbort(e) || abort.signal.aborted) row.status = "cancelled";
    else if (e instanceof Error && e.name === "FileChanged") {
      // What the service holds is of the old file: the next try of this file starts a new upload.
      const map = readResume();
      if (map[resumeKey(row)] === row.uploadId) delete map[resumeKey(row)];
      writeResume(map);
      delete row.uploadId;
      row.status = "error";
      row.error = e.message;
    } else {
      row.status = "error";
      row.error = message(e);
    }
  }
  notify();
}

async function resumable(row: UploadRow, signal: AbortSignal, progress: (b: number) => void, stored: (b: number) => void): Promise<DriveItem> {
  const key = resumeKey(row);
  const seg = encodeURIComponent;
  let record: UploadRecord | null = null;
  // An id another row of the queue owns is not this row's to resume.
  const mapped = readResume()[key];
  const known = row.uploadId ?? (mapped && !rows.some((r) => r !== row && r.uploadId === mapped) ? mapped : undefined);
  if (known) record = await uploadDeps.json<UploadRecord>(row, "GET", `/uploads/${seg(known)}`).catch(() => null);
  if (signal.aborted) throw abortError();
  if (!record) {
    const body: Record<string, unknown> = { parent: row.parent, name: row.name, size: row.size, on_conflict: row.onConflict };
    if (row.file.type) body.mime = row.file.type;
    record = await uploadDeps.json<UploadRecord>(row, "POST", "/uploads", body);
    writeResume({ ...readResume(), [key]: record.upload_id });
  }
  row.uploadId = record.upload_id;
  const { upload_id: id, parts, part_size: partSize } = record;
  const received = new Set(record.received ?? []);
  const partLength = (n: number) => Math.max(0, Math.min(partSize, row.size - (n - 1) * partSize));
  let already = 0;
  for (const n of received) already += partLength(n);
  stored(already);
  progress(already);
  // One digest per part of the bytes sent (or, for parts stored earlier, of the file as it is now):
  // the service checks them at complete, so old and new bytes are never joined.
  const digests: ArrayBuffer[] = [];
  for (let n = 1; n <= parts; n++) {
    // One part at a time is read, never the whole file.
    const bytes = await readPart(row, (n - 1) * partSize, Math.min(row.size, n * partSize));
    if (signal.aborted) throw abortError();
    digests.push(await uploadDeps.digest(bytes));
    if (received.has(n)) continue;
    const part = new Blob([bytes]);
    for (let tryNo = 0; ; tryNo++) {
      if (signal.aborted) throw abortError();
      try {
        await sendBytes(row, "PUT", `/uploads/${seg(id)}/${n}`, part, "application/octet-stream", (b) => progress(already + b));
        break;
      } catch (e) {
        if (isAbort(e) || signal.aborted || tryNo >= RETRY_WAITS_MS.length) throw e;
        await uploadDeps.sleep(RETRY_WAITS_MS[tryNo]!, signal);
      }
    }
    already += part.size;
    progress(already);
  }
  if (signal.aborted) throw abortError();
  const joined = new Uint8Array(digests.length * 32);
  digests.forEach((d, i) => joined.set(new Uint8Array(d), i * 32));
  const item = await uploadDeps
    .json<DriveItem>(row, "POST", `/uploads/${seg(id)}/complete`, { sha256_parts: hex(await uploadDeps.digest(joined.buffer)) })
    .catch((e: unknown) => {
      throw e instanceof DriveError && e.errcode === "DOVRASK_DRIVE_UPLOAD_CHANGED" ? fileChanged() : e;
    });
  const map = readResume();
  if (map[key] === id) delete map[key];
  writeResume(map);
  delete row.uploadId;
  return item;
}

// ---- the queue -----------------------------------------------------------------------------

let rows: UploadRow[] = [];
let snapshot: readonly UploadRow[] = [];
let version = 0;
let running = 0;
const listeners = new Set<() => void>();
const doneListeners = new Set<(row: UploadRow) => void>();

function changed(): void {
  version++;
  snapshot = rows.map((r) => ({ ...r }));
  for (const l of listeners) l();
}

export const UploadQueue = {
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  getSnapshot: (): readonly UploadRow[] => snapshot,
  get version() {
    return version;
  },
  get running() {
    return running;
  },
  onDone(listener: (row: UploadRow) => void): () => void {
    doneListeners.add(listener);
    return () => doneListeners.delete(listener);
  },
  cancel(key: string): void {
    rows.find((r) => r.key === key)?.abort?.abort();
  },
  retry(key: string): void {
    const row = rows.find((r) => r.key === key);
    if (!row || (row.status !== "error" && row.status !== "cancelled")) return;
    row.status = "queued";
    changed();
    pump();
  },
  /** Empties the queue; refused while anything is uploading or waiting. */
  clear(): boolean {
    if (rows.some((r) => r.status === "uploading" || r.status === "queued")) return false;
    rows = [];
    changed();
    return true;
  },
};

const randomKey = () => Math.random().toString(36).slice(2, 10) + Date.now().toString(36);

export function enqueueUploads(files: Iterable<File>, parent: string, onConflict: "rename" | "version" = "rename"): void {
  const account = clientHolder.hasClient() ? (clientHolder.current()?.userId ?? "") : "";
  for (const file of files) {
    rows.push({ key: randomKey(), name: file.name, size: file.size, sent: 0, speed: 0, status: "queued", parent, file, modified: file.lastModified, onConflict, account, base: apiBase });
  }
  changed();
  pump();
}

function pump(): void {
  while (running < MAX_RUNNING) {
    const row = rows.find((r) => r.status === "queued");
    if (!row) return;
    running++;
    void uploadToDrive(row, changed).finally(() => {
      running--;
      if (row.status === "done") for (const l of doneListeners) l(row);
      pump();
    });
  }
}

export function useUploadQueue(): readonly UploadRow[] {
  return useSyncExternalStore(UploadQueue.subscribe, UploadQueue.getSnapshot, UploadQueue.getSnapshot);
}

/** For tests: an empty queue. */
export function resetUploadQueue(): void {
  rows = [];
  running = 0;
  changed();
}
