// Chat-core benchmarks in happy-dom: medians of the store's work.
import { benchConfig } from "../vitest.base.mjs";

export default benchConfig(import.meta.url, { environment: "happy-dom", timeout: 300_000 });
