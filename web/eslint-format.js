// One line per finding, "file:line:col: message [rule]", relative to where ESLint runs.
import path from "node:path";

export default function format(results, context) {
  const lines = [];
  for (const result of results) {
    const file = path.relative(context.cwd, result.filePath);
    for (const m of result.messages) {
      lines.push(`${file}:${m.line ?? 0}:${m.column ?? 0}: ${m.message} [${m.ruleId ?? (m.fatal ? "parse error" : "eslint")}]`);
    }
  }
  return lines.length ? lines.join("\n") + `\n${lines.length} finding(s)\n` : "";
}
