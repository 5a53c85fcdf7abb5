// A Python with openpyxl in a venv under build/, for checking our spreadsheets against another
// reader and writer. Made on first use; null when it cannot be (no network in the namespace, say).
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";

const venv = fileURLToPath(new URL("../../build/pyvenv", import.meta.url));
const python = venv + "/bin/python";

function works(): boolean {
  try {
    execFileSync(python, ["-c", "import openpyxl"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

export function openpyxlPython(): string | null {
  if (existsSync(python) && works()) return python;
  try {
    execFileSync("python3", ["-m", "venv", venv], { stdio: "ignore" });
    execFileSync(venv + "/bin/pip", ["install", "-q", "openpyxl==3.1.5"], { stdio: "ignore", timeout: 120_000 });
  } catch {
    return null;
  }
  return works() ? python : null;
}

// Runs a Python script with the given JSON as its first argument and returns its standard output.
export function runPython(py: string, script: string, arg: unknown): string {
  return execFileSync(py, ["-c", script, JSON.stringify(arg)], { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 });
}
