// Interface-language benchmarks: boot to first paint in Chromium against a running devstack and the
// built front end (web/dist), and the size of each pack's chunk as the host embeds it.
import { benchConfig } from "../vitest.base.mjs";

export default benchConfig(import.meta.url);
