// The e2e tests' handle on devstack: the stand-in's test client, shared with devstack's own tests.
export * from "../../devstack/src/testkit";
