// Search ranking benchmark in Chromium.
import { benchConfig } from "../vitest.base.mjs";

export default benchConfig(import.meta.url, { timeout: 600_000 });
