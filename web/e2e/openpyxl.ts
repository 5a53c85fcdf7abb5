// The Python with openpyxl, for checking our spreadsheets against another reader and writer.
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

// devstack/setup installs openpyxl into the stand-in's venv.
const python = fileURLToPath(new URL("../../build/devstack/venv/bin/python", import.meta.url));

export function openpyxlPython(): string {
  try {
    execFileSync(python, ["-c", "import openpyxl"], { stdio: "ignore" });
  } catch {
    throw new Error(`openpyxl is missing from ${python}: run devstack/setup`);
  }
  return python;
}

// Runs a Python script with the given JSON as its first argument and returns its standard output.
export function runPython(py: string, script: string, arg: unknown): string {
  return execFileSync(py, ["-c", script, JSON.stringify(arg)], { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 });
}
