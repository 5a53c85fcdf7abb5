// The host's voice encoder: samples arrive from the capture worklet on their own port, straight
// from the audio thread, so neither capture nor encoding runs on the page's main thread.
//   page → {type: "start", rate, bitsPerSecond, samples: MessagePort}; port → Float32Array…, {end: true}
//   → page: {type: "ready"} | {type: "done", ogg, durationMs} | {type: "error", message}
import simdUrl from "@evan/opus/wasm/simd.wasm?url";
import plainUrl from "@evan/opus/wasm/opus.wasm?url";
import { loadOpus, OggOpusEncoder, simdSupported } from "./voiceEncoder";

const scope = self as unknown as { postMessage(message: unknown, transfer?: Transferable[]): void; onmessage: ((ev: MessageEvent) => void) | null };
const fail = (e: unknown) => scope.postMessage({ type: "error", message: String((e as Error)?.message ?? e) });

// Compiling starts as soon as the worker does, while the page still asks for the microphone.
const opus = fetch(simdSupported() ? simdUrl : plainUrl)
  .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error(`opus.wasm: ${r.status}`))))
  .then(loadOpus);
opus.catch(fail);

scope.onmessage = (e: MessageEvent) => {
  const { type, rate, bitsPerSecond, samples } = e.data as { type: string; rate: number; bitsPerSecond: number; samples: MessagePort };
  if (type !== "start") return;
  opus.then((o) => {
    const encoder = new OggOpusEncoder(o, rate, bitsPerSecond);
    samples.onmessage = (m: MessageEvent) => {
      if (m.data instanceof Float32Array) return encoder.push(m.data);
      try {
        const out = encoder.finish();
        scope.postMessage({ type: "done", ogg: out.ogg, durationMs: out.durationMs }, [out.ogg.buffer]);
      } catch (err) {
        fail(err);
      }
    };
    scope.postMessage({ type: "ready" });
  }).catch(fail);
};
