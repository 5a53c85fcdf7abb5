// Voice transcription through a running devstack's assistant, run from web/ inside the network
// namespace: npx vitest run -c ../bench/assist/transcribe.config.mjs
import { benchConfig } from "../vitest.base.mjs";

const config = benchConfig(import.meta.url);
config.test.include = ["transcribe.bench.ts"];
export default config;
