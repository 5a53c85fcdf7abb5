import { availableParallelism } from "node:os";
import { basename } from "node:path";
import { BaseSequencer, type TestSpecification } from "vitest/node";
import { defineConfig } from "vitest/config";

// Which files may run beside which. Every test makes its own people and rooms, and names the
// person a fault is for, so most files run side by side against the one devstack ("side"). A few
// change something others read; each such lane runs its files one after the other, beside the side
// files and the other lanes, because what it changes only its own files read.
const LANES = {
  // The beta workspace's directory, admins and approval admins; the platform's owners.
  beta: ["approvals", "contacts", "orgAudit", "orgConsole", "orgImport", "orgStructure", "partners", "languages"],
  // The assist switches, the MCP address, mail delivery.
  assist: ["assist", "meetings", "aiSettings", "orgAdmin", "onboarding"],
  // Acme's directory and approval admins, the drive's and sites' switches (which the group panel's
  // upload and site meet too, in a workspace of its own), the QR sign-in's faults.
  acme: ["drive", "reviews", "workplace", "sites", "onboardingQr", "groupPanel"],
  // Alone, after all the others: devstack restarts, acme suspended by the platform's operators, the
  // group rules and security of acme and beta, which every group made there meets.
  alone: ["restart", "workspaces", "ops", "groupCreation", "orgPolicies"],
};

// The longest files start first, so that none of them is left to run on its own at the end.
const SLOWEST = ["slidingList", "calls", "meetingControls", "timeline", "conversations", "liveList", "chatFailures"];

type Lane = keyof typeof LANES | "side";
const filesOf = (names: string[]) => names.map((n) => `${n}.test.ts`);

class SlowestFirst extends BaseSequencer {
  override async sort(files: TestSpecification[]): Promise<TestSpecification[]> {
    const rank = (f: TestSpecification) => {
      const i = SLOWEST.indexOf(basename(f.moduleId, ".test.ts"));
      return i < 0 ? SLOWEST.length : i;
    };
    return (await super.sort(files)).sort((a, b) => rank(a) - rank(b));
  }
}

// Browser end-to-end tests: Chromium against the built front end served by a running devstack
// (devstack/up). scripts/e2e runs the lanes (E2E_LANE): "side" with the one-by-one lanes, then
// "alone". Without a lane every file runs, one at a time.
const lane = process.env.E2E_LANE as Lane | undefined;
const kept = Object.values(LANES).flat();
// Each file drives one to three browsers against the workspaces' Synapse processes, and the three
// one-by-one lanes run beside these workers: half the cores in all keeps the homeservers and the
// pages from starving each other.
const workers = Number(process.env.E2E_WORKERS) || Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2) - 1));

export default defineConfig({
  // Keep vitest's cache out of the source tree (web/node_modules is ignored).
  cacheDir: `${import.meta.dirname}/../node_modules/.vite-e2e`,
  test: {
    root: import.meta.dirname,
    environment: "node",
    include: lane === "side" || !lane ? ["**/*.test.ts"] : filesOf(LANES[lane]),
    exclude: lane === "side" ? filesOf(kept) : [],
    globalSetup: ["./running.ts"],
    setupFiles: ["./isolate.ts"],
    fileParallelism: lane === "side",
    sequence: { sequencer: SlowestFirst },
    maxWorkers: lane === "side" ? workers : 1,
    testTimeout: 90_000,
    hookTimeout: 60_000,
    // A page's answer comes from a real homeserver through a browser: Vitest's one second for a poll
    // is less than an upload or a sync reply takes while other files run.
    expect: { poll: { timeout: 10_000 } },
  },
});
