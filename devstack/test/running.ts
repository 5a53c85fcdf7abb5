// Checked once before the tests: they all need a running devstack.
export { assertDevstackRunning as setup } from "../src/testkit";
