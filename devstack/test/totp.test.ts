// One-time codes against the published vectors, and the step window the operator sign-in uses.
import { describe, expect, test } from "vitest";
import { base32, totp, totpStep, unbase32 } from "../src/totp";

const RFC_KEY = Buffer.from("12345678901234567890");

describe("time-based codes", () => {
  test.each([
    [59, "94287082"],
    [1111111109, "07081804"],
    [1234567890, "89005924"],
    [20000000000, "65353130"],
  ])("at %d s the 8-digit code is %s", (s, want) => expect(totp(RFC_KEY, s * 1000, 8)).toBe(want));

  test("base32 round trip", () => expect(unbase32(base32(RFC_KEY))).toEqual(RFC_KEY));

  test("the current step and one either side are accepted, others and malformed codes are not", () => {
    const secret = base32(RFC_KEY);
    const now = 1_700_000_000_000;
    const code = (offset: number) => totp(RFC_KEY, now + offset * 30_000);
    const step = Math.floor(now / 30_000);
    expect(totpStep(secret, code(0), now)).toBe(step);
    expect(totpStep(secret, code(-1), now)).toBe(step - 1);
    expect(totpStep(secret, code(1), now)).toBe(step + 1);
    expect(totpStep(secret, code(3), now)).toBeNull();
    expect(totpStep(secret, "12345", now)).toBeNull();
    expect(totpStep(secret, "abcdef", now)).toBeNull();
  });
});
