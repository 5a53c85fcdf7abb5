// Dates, times, numbers and amounts are written in the page's language, which the person chose and
// which need not be the browser's: a `toLocale*String` call or an `Intl` constructor must be given
// the `locale` of shell/i18n as its first argument. No argument follows the browser, and a fixed
// code ("zh-CN", "en-US", or one picked through `t()`) follows nothing the person chose.
// A deliberate fixed locale (pinyin order, parts read back by code) says why in a disable comment.

const METHODS = new Set(["toLocaleString", "toLocaleDateString", "toLocaleTimeString"]);
const INTL = new Set(["Collator", "DateTimeFormat", "DisplayNames", "DurationFormat", "ListFormat", "NumberFormat", "PluralRules", "RelativeTimeFormat", "Segmenter"]);
const I18N = /(^|\/)i18n$/;

const importedFromI18n = (def) => def.type === "ImportBinding" && I18N.test(def.parent.source.value);

/** Whether `node` is `locale` (or an alias of it) imported from i18n, or `i18n.locale` of a namespace import. */
function isPageLocale(node, scope) {
  const find = (name) => {
    for (let s = scope; s; s = s.upper) {
      const v = s.set.get(name);
      if (v) return v.defs[0];
    }
    return undefined;
  };
  if (node?.type === "Identifier") {
    const def = find(node.name);
    return !!def && importedFromI18n(def) && def.node.type === "ImportSpecifier" && def.node.imported.name === "locale";
  }
  if (node?.type === "MemberExpression" && !node.computed && node.property.name === "locale" && node.object.type === "Identifier") {
    const def = find(node.object.name);
    return !!def && importedFromI18n(def) && def.node.type === "ImportNamespaceSpecifier";
  }
  return false;
}

/** The name of what `callee` calls when it is a locale-taking one, else null. */
function localeTaker(callee, isNew) {
  if (callee.type !== "MemberExpression" || callee.computed) return null;
  const name = callee.property.name;
  if (callee.object.type === "Identifier" && callee.object.name === "Intl" && INTL.has(name)) return `Intl.${name}`;
  return !isNew && METHODS.has(name) ? name : null;
}

/** @type {import("eslint").Rule.RuleModule} */
export default {
  meta: {
    type: "problem",
    docs: { description: "Dates, times, numbers and amounts take the page's `locale` from shell/i18n" },
    schema: [],
    messages: {
      missing: "{{name}} without a locale follows the browser: pass the page's `locale` (shell/i18n) first.",
      other: "{{name}} with this locale ignores the page's language: pass the page's `locale` (shell/i18n) first.",
    },
  },
  create(context) {
    const check = (node) => {
      const name = localeTaker(node.callee, node.type === "NewExpression");
      if (!name) return;
      const first = node.arguments[0];
      if (isPageLocale(first, context.sourceCode.getScope(node))) return;
      const empty = !first || (first.type === "Identifier" && first.name === "undefined");
      context.report({ node, messageId: empty ? "missing" : "other", data: { name } });
    };
    return { CallExpression: check, NewExpression: check };
  },
};
