// Collects every text pair the front end passes to `t`/`tx`, for the packs' check and the translators' worksheet.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";

export interface TextUse {
  en: string;
  site: string;
}

export interface Extracted {
  /** Chinese source text (note included) → its uses, in file order. */
  texts: Map<string, TextUse[]>;
  /** Texts the extractor cannot read, as "file:line: what". */
  faults: string[];
}

// Tables of pairs that calls read at run time. A table carries this mark alone on the line before it
// ("// text-pairs", or "{/* text-pairs */}" in JSX); a call that takes its texts from a table carries it
// at the end of its own line.
export const TABLE_MARK = "text-pairs";

const SKIP_DIRS = new Set(["node_modules", "dist", "e2e", "test", "tests", "locales"]);
const HAN = /[\u3400-\u9fff\uf900-\ufaff]/;
const CALL_MARK = new RegExp(`(//|/\\*)\\s*${TABLE_MARK}\\b`);
const TABLE_LINE = new RegExp(`^\\s*(//\\s*${TABLE_MARK}|\\{/\\*\\s*${TABLE_MARK}\\s*\\*/\\})\\s*$`);

function sourceFiles(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (!SKIP_DIRS.has(name)) sourceFiles(path, out);
    } else if (/\.tsx?$/.test(name) && !/\.(test|spec|bench)\.tsx?$/.test(name) && !name.endsWith(".d.ts")) {
      out.push(path);
    }
  }
  return out;
}

/** The literal text of an expression: a string, a template without substitutions, or literals joined by "+". */
export function literalText(node: ts.Node | undefined): string | null {
  if (!node) return null;
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
  if (ts.isParenthesizedExpression(node) || ts.isAsExpression(node) || ts.isNonNullExpression(node)) return literalText(node.expression);
  if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken) {
    const left = literalText(node.left);
    const right = literalText(node.right);
    return left === null || right === null ? null : left + right;
  }
  return null;
}

const isTextCall = (node: ts.Node): node is ts.CallExpression & { expression: ts.Identifier } =>
  ts.isCallExpression(node) && ts.isIdentifier(node.expression) && (node.expression.text === "t" || node.expression.text === "tx");

const propName = (p: ts.ObjectLiteralElementLike): string | null =>
  p.name && (ts.isIdentifier(p.name) || ts.isStringLiteral(p.name)) ? p.name.text : null;

export function extractFile(path: string, text: string, into: Extracted, root: string): void {
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, path.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const file = relative(root, path);
  const lines = text.split("\n");
  const lineOf = (node: ts.Node) => source.getLineAndCharacterOfPosition(node.getStart(source)).line;
  const siteOf = (node: ts.Node) => `${file}:${lineOf(node) + 1}`;
  const add = (zh: string, en: string, node: ts.Node) => {
    const uses = into.texts.get(zh) ?? [];
    uses.push({ en, site: siteOf(node) });
    into.texts.set(zh, uses);
  };
  const tableMarked = (node: ts.Node) => node.kind !== ts.SyntaxKind.SourceFile && TABLE_LINE.test(lines[lineOf(node) - 1] ?? "");
  // Literals already read as one side of a pair.
  const used = new Set<ts.Node>();

  // In a table, a Chinese literal followed by a literal is a pair: ["zh", "en"], [tone, "zh", "en"], pair("zh", "en").
  const readRow = (items: readonly ts.Node[]) => {
    for (let i = 0; i + 1 < items.length; i++) {
      const zh = literalText(items[i]);
      const en = literalText(items[i + 1]);
      if (zh !== null && en !== null && HAN.test(zh)) {
        add(zh, en, items[i]!);
        used.add(items[i]!).add(items[i + 1]!);
        i++;
      }
    }
  };

  const readObject = (node: ts.ObjectLiteralExpression) => {
    const props = new Map(node.properties.filter(ts.isPropertyAssignment).map((p) => [propName(p), p.initializer]));
    const zh = literalText(props.get("zh"));
    const en = literalText(props.get("en"));
    if (zh !== null && en !== null) {
      add(zh, en, props.get("zh")!);
      used.add(props.get("zh")!).add(props.get("en")!);
    }
    // An object of "zh": "en" entries.
    for (const p of node.properties) {
      if (!ts.isPropertyAssignment(p) || !ts.isStringLiteral(p.name)) continue;
      const key = p.name.text;
      const value = literalText(p.initializer);
      if (value !== null && HAN.test(key)) {
        add(key, value, p);
        used.add(p.initializer);
      }
    }
  };

  const visit = (node: ts.Node, inTable: boolean): void => {
    const table = inTable || tableMarked(node);
    if (isTextCall(node)) {
      const [zhArg, enArg, ...rest] = node.arguments;
      const zh = literalText(zhArg);
      const en = literalText(enArg);
      if (zh !== null && en !== null) {
        add(zh, en, node);
        used.add(zhArg!).add(enArg!);
      } else if (!CALL_MARK.test(lines[lineOf(node)] ?? "")) {
        into.faults.push(`${siteOf(node)}: ${node.expression.text}() whose texts are neither literals nor from a marked table`);
      }
      for (const arg of rest) visit(arg, table);
      return;
    }
    if (table) {
      if (ts.isArrayLiteralExpression(node)) readRow(node.elements);
      else if (ts.isCallExpression(node)) readRow(node.arguments);
      else if (ts.isObjectLiteralExpression(node)) readObject(node);
      else if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && HAN.test(node.text) && !used.has(node) && !(ts.isPropertyAssignment(node.parent) && node.parent.name === node)) {
        into.faults.push(`${siteOf(node)}: Chinese text in a marked table without its English beside it`);
      }
    }
    ts.forEachChild(node, (child) => visit(child, table));
  };

  visit(source, false);
}

export function extract(root: string): Extracted {
  const into: Extracted = { texts: new Map(), faults: [] };
  for (const path of sourceFiles(root)) extractFile(path, readFileSync(path, "utf8"), into, root);
  return into;
}
