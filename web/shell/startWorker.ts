// Starts a worker and waits for the first message its module sends once it has loaded. Null when no
// worker starts: the constructor throws, the script fails to load, or it stays silent too long.
export function startWorker(create: () => Worker, isReady: (data: unknown) => boolean, waitMs: number): Promise<Worker | null> {
  return new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = create();
    } catch {
      return resolve(null);
    }
    const settle = (ready: boolean) => {
      clearTimeout(timer);
      worker.removeEventListener("message", onMessage);
      worker.removeEventListener("error", onError);
      if (!ready) worker.terminate();
      resolve(ready ? worker : null);
    };
    const onMessage = (e: MessageEvent) => isReady(e.data) && settle(true);
    const onError = () => settle(false);
    const timer = setTimeout(() => settle(false), waitMs);
    worker.addEventListener("message", onMessage);
    worker.addEventListener("error", onError);
  });
}
