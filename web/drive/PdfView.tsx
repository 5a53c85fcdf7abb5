// PDF pages drawn with the PDF renderer: lazily (the first two at once, the rest near the viewport),
// at device resolution, with cancellable renders; the document is released when the view closes.
// One worker serves every document of the page.
import { useCallback, useEffect, useRef, useState } from "react";
import * as pdfjs from "pdfjs-dist";
import type { PDFDocumentProxy, RenderTask } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { t } from "../shell/i18n";
import { startWorker } from "../shell/startWorker";

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

export const ZOOM_MIN = 0.3;
export const ZOOM_MAX = 4;
export const zoomOut = (z: number) => Math.max(ZOOM_MIN, z / 1.2);
export const zoomIn = (z: number) => Math.min(ZOOM_MAX, z * 1.2);
export const initialZoom = (paneWidth: number, pageWidth: number) => Math.min(1.6, Math.max(0.4, ((paneWidth || 800) - 32) / pageWidth));

const WORKER_START_MS = 10_000;
export const FAR_PX = 3000;
let worker: Promise<pdfjs.PDFWorker | null> | null = null;

/**
 * Starts the renderer's worker from its own asset once for the page and keeps it for later documents,
 * so a preview can start it while the bytes download and the next preview finds it running. Null when
 * no worker starts (the script fails to load or never says it is ready).
 */
export function startPdfWorker(): Promise<pdfjs.PDFWorker | null> {
  // The worker says "ready" once its module has loaded.
  worker ??= startWorker(
    () => new Worker(workerUrl, { type: "module" }),
    (data) => (data as { action?: string } | null)?.action === "ready",
    WORKER_START_MS,
  ).then((w) => (w ? pdfjs.PDFWorker.create({ port: w }) : null));
  return worker;
}

async function openPdf(data: Uint8Array): Promise<PDFDocumentProxy> {
  // Scripts inside a PDF never run: evaluation stays off on both tries.
  const started = await startPdfWorker();
  if (started) {
    try {
      return await pdfjs.getDocument({ data: data.slice(), isEvalSupported: false, worker: started }).promise;
    } catch {
      // tried again below without the worker
    }
  }
  // Without a worker: the renderer runs the same worker module on the page's own thread.
  const g = globalThis as { pdfjsWorker?: unknown };
  g.pdfjsWorker ??= await import(/* @vite-ignore */ workerUrl);
  return pdfjs.getDocument({ data: data.slice(), isEvalSupported: false }).promise;
}

interface PageSize {
  width: number;
  height: number;
}

function PdfPage({ doc, n, zoom, size, eager, root, onSize }: { doc: PDFDocumentProxy; n: number; zoom: number; size: PageSize; eager: boolean; root: HTMLElement | null; onSize: (n: number, size: PageSize) => void }) {
  const holder = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [near, setNear] = useState(eager);
  // A page renders once it comes within 600 px of the view and gives its canvas back once it is
  // more than FAR_PX away, so a long document holds only the canvases around what is shown.
  useEffect(() => {
    if (!holder.current) return;
    const io = near
      ? new IntersectionObserver(
          (entries) => {
            if (entries.some((e) => e.isIntersecting)) return;
            const el = canvas.current;
            if (el) el.width = el.height = 0;
            setNear(false);
          },
          { root, rootMargin: `${FAR_PX}px 0px` },
        )
      : new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), { root, rootMargin: "600px 0px" });
    io.observe(holder.current);
    return () => io.disconnect();
  }, [near, root]);
  useEffect(() => {
    if (!near) return;
    let task: RenderTask | null = null;
    let live = true;
    void doc.getPage(n).then((page) => {
      const el = canvas.current;
      if (!live || !el) return;
      const own = page.getViewport({ scale: 1 });
      if (own.width !== size.width || own.height !== size.height) onSize(n, { width: own.width, height: own.height });
      const dpr = window.devicePixelRatio || 1;
      const viewport = page.getViewport({ scale: zoom * dpr });
      el.width = Math.floor(viewport.width);
      el.height = Math.floor(viewport.height);
      task = page.render({ canvas: el, viewport });
      task.promise.catch(() => undefined);
    });
    return () => {
      live = false;
      task?.cancel();
    };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a page reports its size when drawn; a new size must not draw it again
  }, [doc, n, zoom, near]);
  const w = Math.round(size.width * zoom);
  const h = Math.round(size.height * zoom);
  return (
    <div ref={holder} data-page={n} style={{ width: w, height: h, background: "#fff", margin: "0 auto 12px", boxShadow: "0 1px 4px rgba(0,0,0,.2)" }}>
      {near && <canvas ref={canvas} style={{ width: w, height: h, display: "block" }} />}
    </div>
  );
}

export default function PdfView({ data }: { data: Uint8Array }) {
  const pane = useRef<HTMLDivElement>(null);
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);
  const [sizes, setSizes] = useState<PageSize[]>([]);
  const [zoom, setZoom] = useState(1);
  const [error, setError] = useState("");
  // Placeholders take page 1's size until a page, read as it comes near, says its own.
  const onSize = useCallback((n: number, size: PageSize) => setSizes((s) => s.map((x, i) => (i === n - 1 ? size : x))), []);
  useEffect(() => {
    let live = true;
    let opened: PDFDocumentProxy | null = null;
    setDoc(null);
    setError("");
    openPdf(data).then(
      async (d) => {
        opened = d;
        if (!live) return void d.destroy();
        const first = (await d.getPage(1)).getViewport({ scale: 1 });
        if (!live) return;
        setZoom(initialZoom(pane.current?.clientWidth ?? 800, first.width));
        setSizes(Array.from({ length: d.numPages }, () => ({ width: first.width, height: first.height })));
        setDoc(d);
      },
      (e: Error) => live && setError(e.message),
    );
    return () => {
      live = false;
      void opened?.destroy();
    };
  }, [data]);
  if (error) return <div style={{ padding: 24, color: "var(--danger)" }}>{t("PDF 打不开：{error}", "Can’t open PDF: {error}", { error })}</div>;
  const toolButton = { border: "1px solid var(--line)", background: "var(--surface)", color: "var(--ink)", borderRadius: 6, width: 28, height: 28, cursor: "pointer" } as const;
  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8, padding: "6px 12px", borderBottom: "1px solid var(--line)", fontSize: 13 }}>
        <span style={{ flex: 1 }}>{doc ? t("共 {n} 页", "{n} pages", { n: doc.numPages }) : t("加载中…", "Loading…")}</span>
        <button type="button" aria-label={t("缩小", "Zoom out")} style={toolButton} onClick={() => setZoom(zoomOut)}>－</button>
        <span data-testid="pdf-zoom" style={{ minWidth: 44, textAlign: "center" }}>{Math.round(zoom * 100)}%</span>
        <button type="button" aria-label={t("放大", "Zoom in")} style={toolButton} onClick={() => setZoom(zoomIn)}>＋</button>
      </div>
      <div ref={pane} className="thin-scroll" style={{ flex: 1, overflow: "auto", padding: 16, background: "var(--panel)" }}>
        {doc && sizes.map((size, i) => <PdfPage key={i} doc={doc} n={i + 1} zoom={zoom} size={size} eager={i < 2} root={pane.current} onSize={onSize} />)}
      </div>
    </div>
  );
}
