// Handing a file to the browser's downloads.

export const BLOB_URL_MS = 30_000;

/** Starts the download of `url` under `name`. */
export function saveUrl(url: string, name: string): void {
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.rel = "noopener";
  document.body.appendChild(a);
  a.click();
  a.remove();
}

/** Saves a blob under a name through a temporary object URL, let go after `revokeMs`. */
export function saveBlob(blob: Blob, name: string, revokeMs = BLOB_URL_MS): void {
  const url = URL.createObjectURL(blob);
  saveUrl(url, name);
  setTimeout(() => URL.revokeObjectURL(url), revokeMs);
}
