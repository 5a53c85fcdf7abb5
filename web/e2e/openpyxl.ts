// The Python with openpyxl, for checking our spreadsheets against another reader and writer.
import { execFile } from "node:child_process";
import { fileURLToPath } from "node:url";

// devstack/setup installs openpyxl into the stand-in's venv.
const python = fileURLToPath(new URL("../../build/devstack/venv/bin/python", import.meta.url));

// Python runs without blocking the loop: a test blocked past the stand-in's keep-alive time sends
// its next request on a socket the server has closed meanwhile ("socket hang up").
function run(py: string, args: string[]): Promise<string> {
  return new Promise((resolveOut, reject) => {
    execFile(py, args, { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 }, (e, out) => (e ? reject(e) : resolveOut(out)));
  });
}

export async function openpyxlPython(): Promise<string> {
  try {
    await run(python, ["-c", "import openpyxl"]);
  } catch {
    throw new Error(`openpyxl is missing from ${python}: run devstack/setup`);
  }
  return python;
}

// Runs a Python script with the given JSON as its first argument and returns its standard output.
export function runPython(py: string, script: string, arg: unknown): Promise<string> {
  return run(py, ["-c", script, JSON.stringify(arg)]);
}
