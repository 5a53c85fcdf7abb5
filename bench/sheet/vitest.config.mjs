// Spreadsheet codec benchmark in Chromium; needs no services.
import { benchConfig } from "../vitest.base.mjs";

export default benchConfig(import.meta.url);
