// Console structure tree benchmark in Chromium against a running devstack and the built front end (web/dist).
import { benchConfig } from "../vitest.base.mjs";

export default benchConfig(import.meta.url);
