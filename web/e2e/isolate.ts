// Every test leaves the stand-in without injected faults, so one test's unused fault never hits the next;
// a failed test's open pages say what they showed.
import { afterEach, beforeEach } from "vitest";
import { reportFailedPages, testStarted } from "./browser";
import { clearFaults } from "./devstack";

beforeEach(({ task }) => testStarted({ name: task.name, failed: () => task.result?.state === "fail" }));
afterEach(async () => {
  await reportFailedPages();
  await clearFaults();
});
