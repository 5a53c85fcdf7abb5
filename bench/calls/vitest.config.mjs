// Call benchmarks in Chromium against a running devstack (with its LiveKit server) and the built front end.
import { benchConfig } from "../vitest.base.mjs";

export default benchConfig(import.meta.url);
