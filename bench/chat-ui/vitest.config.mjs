// Chat page benchmarks in Chromium against a running devstack and the built front end (web/dist).
// QEVO_BENCH_ROOMS sets the size of the conversation list (default 5,000).
import { benchConfig } from "../vitest.base.mjs";

export default benchConfig(import.meta.url);
