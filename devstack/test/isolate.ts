// Every test leaves the stand-in without injected faults, so one test's unused fault never hits the next.
import { afterEach } from "vitest";
import { clearFaults } from "../src/testkit";

afterEach(() => clearFaults());
