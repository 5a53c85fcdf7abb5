// The sync cache's IndexedDB work (loading the saved sync, folding in every new one, writing it back)
// in a worker, so the page's main thread only receives and sends the sync data.
import { IndexedDBStoreWorker } from "matrix-js-sdk/lib/indexeddb-worker";

const scope = self as unknown as { postMessage(message: unknown): void; onmessage: ((ev: MessageEvent) => void) | null };
const backend = new IndexedDBStoreWorker((message) => scope.postMessage(message));
scope.onmessage = backend.onMessage;
// Tells the page this module loaded; a worker that cannot start errs or stays silent.
scope.postMessage({ command: "ready" });
