// Files being sent into chats: at most a few at a time, with progress, cancel and retry.
import type { MatrixClient } from "matrix-js-sdk";
import { t } from "../shell/i18n";
import { getClient } from "./sessions";

export const MAX_PARALLEL_UPLOADS = 3;

export interface UploadItem {
  id: string;
  roomId: string;
  file: File;
  preview?: string;
  loaded: number;
  total: number;
  status: "queued" | "uploading" | "failed";
  abort?: AbortController;
  error?: string;
}

let uploads: readonly UploadItem[] = [];
const uploadListeners = new Set<() => void>();
const uploadLimits = new WeakMap<MatrixClient, Promise<number>>();

function setUploads(next: readonly UploadItem[]): void {
  uploads = next;
  uploadListeners.forEach((l) => l());
}

function patchUpload(id: string, patch: Partial<UploadItem>): void {
  setUploads(uploads.map((u) => (u.id === id ? { ...u, ...patch } : u)));
}

function dropUpload(id: string): void {
  const item = uploads.find((u) => u.id === id);
  if (item?.preview) URL.revokeObjectURL(item.preview);
  setUploads(uploads.filter((u) => u.id !== id));
}

export function getUploads(): readonly UploadItem[] {
  return uploads;
}

export function subscribeUploads(listener: () => void): () => void {
  uploadListeners.add(listener);
  return () => uploadListeners.delete(listener);
}

const newUploadId = () => Math.random().toString(36).slice(2) + Date.now().toString(36);

export function uploadFiles(roomId: string, files: Iterable<File>): void {
  const added: UploadItem[] = [];
  for (const file of files) {
    added.push({
      id: newUploadId(),
      roomId,
      file,
      preview: file.type.startsWith("image/") ? URL.createObjectURL(file) : undefined,
      loaded: 0,
      total: file.size,
      status: "queued",
    });
  }
  setUploads([...uploads, ...added]);
  pumpUploads();
}

export function cancelUpload(id: string): void {
  uploads.find((u) => u.id === id)?.abort?.abort();
  dropUpload(id);
  pumpUploads();
}

export function retryUpload(id: string): void {
  patchUpload(id, { status: "queued", loaded: 0, error: undefined });
  pumpUploads();
}

function uploadLimit(client: MatrixClient): Promise<number> {
  let limit = uploadLimits.get(client);
  if (!limit) {
    limit = client.getMediaConfig(true).then(
      (c) => (typeof c["m.upload.size"] === "number" ? c["m.upload.size"] : Infinity),
      () => Infinity,
    );
    uploadLimits.set(client, limit);
  }
  return limit;
}

function imageSize(url: string): Promise<{ w: number; h: number } | null> {
  return new Promise((resolve) => {
    const img = new Image();
    const timer = setTimeout(() => resolve(null), 10_000);
    img.onload = () => {
      clearTimeout(timer);
      resolve(img.naturalWidth && img.naturalHeight ? { w: img.naturalWidth, h: img.naturalHeight } : null);
    };
    img.onerror = () => {
      clearTimeout(timer);
      resolve(null);
    };
    img.src = url;
  });
}

function pumpUploads(): void {
  let running = uploads.filter((u) => u.status === "uploading").length;
  for (const item of uploads) {
    if (running >= MAX_PARALLEL_UPLOADS) break;
    if (item.status !== "queued") continue;
    running++;
    void runUpload(item.id);
  }
}

async function runUpload(id: string): Promise<void> {
  const abort = new AbortController();
  patchUpload(id, { status: "uploading", abort, loaded: 0, error: undefined });
  const item = uploads.find((u) => u.id === id);
  if (!item) return;
  const { file, roomId } = item;
  const client = getClient();
  try {
    const limit = await uploadLimit(client);
    if (file.size > limit) {
      patchUpload(id, {
        status: "failed",
        abort: undefined,
        error: t("超过 {n} MB 上限", "Exceeds the {n} MB limit", { n: Math.floor(limit / 1024 / 1024) }),
      });
      pumpUploads();
      return;
    }
    const { content_uri } = await client.uploadContent(file, {
      type: file.type || undefined,
      name: file.name,
      abortController: abort,
      progressHandler: (p) => patchUpload(id, { loaded: p.loaded, total: p.total }),
    });
    const isImage = file.type.startsWith("image/");
    const info: Record<string, unknown> = { mimetype: file.type, size: file.size };
    if (isImage && item.preview) {
      const size = await imageSize(item.preview);
      if (size) Object.assign(info, size);
    }
    const sending = client.sendMessage(roomId, {
      msgtype: isImage ? "m.image" : "m.file",
      body: file.name,
      url: content_uri,
      info,
    } as never);
    dropUpload(id);
    pumpUploads();
    await sending.catch(() => undefined);
  } catch {
    if (abort.signal.aborted) dropUpload(id);
    else if (uploads.some((u) => u.id === id)) patchUpload(id, { status: "failed", abort: undefined });
    pumpUploads();
  }
}
