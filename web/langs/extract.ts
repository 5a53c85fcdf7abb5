// Collects every text pair the front end passes to `t`/`tx`, for the packs' check and the translators' worksheet.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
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
  /** Tables that marked calls import, checked once every file is read. */
  imported?: ImportedTable[];
}

interface ImportedTable {
  site: string;
  call: string;
  /** The importing file and the module it names. */
  from: string;
  module: string;
  name: string;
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

// Chinese punctuation that the front end joins generated sentences with: keys without Han characters.
const PUNCTUATION_KEY = /^[\u3000-\u303f\uff01-\uff0f\uff1a-\uff20]+$/;
const GLOBALS = new Set(["Object", "Array", "Math", "JSON"]);

const holdsChinese = (node: ts.Node): boolean =>
  ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && HAN.test(node.text)) || (ts.forEachChild(node, holdsChinese) ?? false);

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
  const marked = (node: ts.Node): boolean => {
    for (let n: ts.Node | undefined = node; n; n = n.parent) if (tableMarked(n)) return true;
    return false;
  };

  // Names imported from the front end's own modules.
  const imports = new Map<string, { module: string; name: string }>();
  for (const st of source.statements) {
    if (!ts.isImportDeclaration(st) || !ts.isStringLiteral(st.moduleSpecifier) || !st.moduleSpecifier.text.startsWith(".")) continue;
    const bindings = st.importClause?.namedBindings;
    if (bindings && ts.isNamedImports(bindings)) {
      for (const el of bindings.elements) imports.set(el.name.text, { module: st.moduleSpecifier.text, name: (el.propertyName ?? el.name).text });
    }
  }

  // Every declaration of the file by name, to follow a marked call's texts back to their table.
  const declared = new Map<string, ts.Node[]>();
  const collect = (node: ts.Node): void => {
    if ((ts.isVariableDeclaration(node) || ts.isParameter(node) || ts.isBindingElement(node) || ts.isFunctionDeclaration(node)) && node.name && ts.isIdentifier(node.name)) {
      declared.set(node.name.text, [...(declared.get(node.name.text) ?? []), node]);
    }
    ts.forEachChild(node, collect);
  };
  collect(source);
  const scopeOf = (decl: ts.Node): ts.Node => {
    let n = decl.parent;
    if (ts.isParameter(decl) || ts.isBindingElement(decl)) {
      while (n && !ts.isFunctionLike(n) && !ts.isVariableDeclaration(n)) n = n.parent;
      if (n && ts.isVariableDeclaration(n)) return scopeOf(n);
      return n ?? source;
    }
    while (n && !ts.isBlock(n) && !ts.isSourceFile(n) && !ts.isFunctionLike(n) && !ts.isForOfStatement(n) && !ts.isForStatement(n)) n = n.parent;
    return n ?? source;
  };
  // The innermost declaration of the name whose scope holds the use.
  const resolve = (id: ts.Identifier): ts.Node | undefined => {
    const at = id.getStart(source);
    const seen = (declared.get(id.text) ?? []).map((d) => ({ d, scope: scopeOf(d) })).filter(({ scope }) => scope.getStart(source) <= at && at < scope.getEnd());
    return seen.sort((a, b) => b.scope.getStart(source) - a.scope.getStart(source))[0]?.d;
  };
  const owningDeclaration = (decl: ts.Node): ts.Node | undefined => {
    for (let n: ts.Node | undefined = decl; n && !ts.isFunctionLike(n); n = n.parent) if (ts.isVariableDeclaration(n)) return n;
    return undefined;
  };
  // The unmarked tables a marked call's text argument is read from; values of unknown origin
  // (imports, a helper's parameters) are the caller's to mark.
  const unmarkedTables = (node: ts.Node | undefined, seen = new Set<ts.Node>()): Array<ts.Node | { module: string; name: string }> => {
    if (!node || seen.has(node)) return [];
    seen.add(node);
    const next = (n: ts.Node | undefined) => unmarkedTables(n, seen);
    if (ts.isParenthesizedExpression(node) || ts.isNonNullExpression(node) || ts.isAsExpression(node) || ts.isSpreadElement(node)) return next(node.expression);
    if (ts.isPropertyAccessExpression(node) || ts.isElementAccessExpression(node)) return next(node.expression);
    if (ts.isConditionalExpression(node)) return [...next(node.whenTrue), ...next(node.whenFalse)];
    if (ts.isBinaryExpression(node)) return [...next(node.left), ...next(node.right)];
    if (ts.isArrayLiteralExpression(node) || ts.isObjectLiteralExpression(node)) return marked(node) || !holdsChinese(node) ? [] : [node];
    if (ts.isCallExpression(node)) {
      const callee = node.expression;
      if (ts.isPropertyAccessExpression(callee) && ts.isIdentifier(callee.expression) && GLOBALS.has(callee.expression.text)) return node.arguments.flatMap(next);
      return next(callee);
    }
    if (!ts.isIdentifier(node)) return [];
    const decl = resolve(node);
    if (!decl) {
      const from = imports.get(node.text);
      return from ? [from] : [];
    }
    const variable = owningDeclaration(decl);
    if (variable && ts.isVariableDeclaration(variable)) return marked(variable) ? [] : next(variable.initializer);
    if (ts.isParameter(decl) || ts.isBindingElement(decl)) {
      let fn: ts.Node | undefined = decl;
      while (fn && !ts.isFunctionLike(fn)) fn = fn.parent;
      // A callback's parameters come from what it is called on: rows.map(([zh, en]) => t(zh, en)).
      const call = fn?.parent;
      if (call && ts.isCallExpression(call) && call.arguments.includes(fn as ts.Expression) && ts.isPropertyAccessExpression(call.expression)) return next(call.expression.expression);
    }
    return [];
  };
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
        if (!HAN.test(zh) && !PUNCTUATION_KEY.test(zh)) into.faults.push(`${siteOf(node)}: ${node.expression.text}() whose key ${JSON.stringify(zh)} has no Chinese in it`);
        add(zh, en, node);
        used.add(zhArg!).add(enArg!);
      } else if (!CALL_MARK.test(lines[lineOf(node)] ?? "")) {
        into.faults.push(`${siteOf(node)}: ${node.expression.text}() whose texts are neither literals nor from a marked table`);
      } else {
        for (const table of unmarkedTables(zhArg)) {
          if ("module" in table) (into.imported ??= []).push({ site: siteOf(node), call: node.expression.text, from: path, ...table });
          else into.faults.push(`${siteOf(node)}: ${node.expression.text}() marked as reading a table, but its table (line ${lineOf(table) + 1}) is not marked`);
        }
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

/** Whether an exported table of a module's text carries the mark (or holds no Chinese text at all). */
function exportedTableMarked(path: string, text: string, name: string): boolean {
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, path.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const lines = text.split("\n");
  for (const st of source.statements) {
    if (!ts.isVariableStatement(st) || !st.declarationList.declarations.some((d) => ts.isIdentifier(d.name) && d.name.text === name)) continue;
    const line = source.getLineAndCharacterOfPosition(st.getStart(source)).line;
    return TABLE_LINE.test(lines[line - 1] ?? "") || !holdsChinese(st);
  }
  return true;
}

function moduleFile(from: string, module: string): string | undefined {
  const base = join(dirname(from), module);
  return [`${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")].find((f) => existsSync(f));
}

export function extract(root: string): Extracted {
  const into: Extracted = { texts: new Map(), faults: [] };
  for (const path of sourceFiles(root)) extractFile(path, readFileSync(path, "utf8"), into, root);
  for (const use of into.imported ?? []) {
    const file = moduleFile(use.from, use.module);
    if (file && !exportedTableMarked(file, readFileSync(file, "utf8"), use.name)) {
      into.faults.push(`${use.site}: ${use.call}() marked as reading a table, but its table ${use.name} (${relative(root, file)}) is not marked`);
    }
  }
  return into;
}
