import { RuleTester } from "eslint";
import { describe, it } from "vitest";
import rule from "./pageLocale.js";

RuleTester.describe = describe;
RuleTester.it = it;
const tester = new RuleTester({ languageOptions: { ecmaVersion: 2022, sourceType: "module" } });

const page = 'import { locale } from "../shell/i18n";\n';
const missing = (name: string) => ({ messageId: "missing", data: { name } });
const other = (name: string) => ({ messageId: "other", data: { name } });

tester.run("page-locale", rule, {
  valid: [
    page + "d.toLocaleString(locale);",
    page + 'd.toLocaleDateString(locale, { month: "short" });',
    page + "n.toLocaleTimeString(locale);",
    page + "new Intl.NumberFormat(locale).format(1);",
    page + "Intl.DateTimeFormat(locale).resolvedOptions();",
    'import { locale as pageLocale } from "./i18n";\nnew Intl.Collator(pageLocale);',
    'import * as i18n from "../../shell/i18n";\nd.toLocaleDateString(i18n.locale);',
    // Not a locale-taking call.
    "d.toString(); n.toFixed(2); s.toLocaleUpperCase(); Intl.getCanonicalLocales();",
  ],
  invalid: [
    { code: "d.toLocaleString();", errors: [missing("toLocaleString")] },
    { code: "d.toLocaleDateString(undefined, { month: 'short' });", errors: [missing("toLocaleDateString")] },
    { code: "new Intl.NumberFormat();", errors: [missing("Intl.NumberFormat")] },
    { code: "Intl.DateTimeFormat().resolvedOptions();", errors: [missing("Intl.DateTimeFormat")] },
    { code: page + 'd.toLocaleString("zh-CN");', errors: [other("toLocaleString")] },
    { code: page + 'new Intl.DateTimeFormat("en-US", { weekday: "short" });', errors: [other("Intl.DateTimeFormat")] },
    // A code chosen through a text pair is still fixed per language, not the page's locale.
    { code: page + 'd.toLocaleDateString(t("zh-CN", "en-US"));', errors: [other("toLocaleDateString")] },
    { code: page + "function f(locale) { return d.toLocaleTimeString(locale); }", errors: [other("toLocaleTimeString")] },
    { code: 'const locale = "de";\nnew Intl.PluralRules(locale);', errors: [other("Intl.PluralRules")] },
    { code: 'import { lang } from "../shell/i18n";\nnew Intl.RelativeTimeFormat(lang);', errors: [other("Intl.RelativeTimeFormat")] },
    { code: 'import { locale } from "./other";\nd.toLocaleString(locale);', errors: [other("toLocaleString")] },
    { code: page + "d.toLocaleString(...args);", errors: [other("toLocaleString")] },
  ],
});
