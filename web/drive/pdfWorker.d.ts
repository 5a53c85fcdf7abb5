// The PDF renderer's worker module, loaded on the page's own thread when no worker can start.
declare module "pdfjs-dist/build/pdf.worker.min.mjs" {
  export const WorkerMessageHandler: unknown;
}
