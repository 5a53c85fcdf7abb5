// Lines removed, added and kept, in order (longest common subsequence); long kept runs fold into "…".
export function lineDiff(a: string, b: string): Array<{ op: string; text: string }> {
  const x = a ? a.split("\n") : [];
  const y = b ? b.split("\n") : [];
  if (x.length * y.length > 4_000_000) return [...x.map((text) => ({ op: "-", text })), ...y.map((text) => ({ op: "+", text }))];
  const dp = Array.from({ length: x.length + 1 }, () => new Uint32Array(y.length + 1));
  for (let i = x.length - 1; i >= 0; i--) for (let j = y.length - 1; j >= 0; j--) dp[i]![j] = x[i] === y[j] ? dp[i + 1]![j + 1]! + 1 : Math.max(dp[i + 1]![j]!, dp[i]![j + 1]!);
  const out: Array<{ op: string; text: string }> = [];
  let i = 0;
  let j = 0;
  while (i < x.length || j < y.length) {
    if (i < x.length && j < y.length && x[i] === y[j]) out.push({ op: " ", text: x[i++]! }), j++;
    else if (j < y.length && (i === x.length || dp[i]![j + 1]! >= dp[i + 1]![j]!)) out.push({ op: "+", text: y[j++]! });
    else out.push({ op: "-", text: x[i++]! });
  }
  const folded: Array<{ op: string; text: string }> = [];
  for (let k = 0; k < out.length; k++) {
    const near = (n: number) => out.slice(Math.max(0, n - 2), n + 3).some((l) => l.op !== " ");
    if (out[k]!.op !== " " || near(k)) folded.push(out[k]!);
    else if (folded.at(-1)?.op !== "…") folded.push({ op: "…", text: "" });
  }
  return folded;
}
