// The rules every language pack keeps, checked against the texts the front end passes to `t`/`tx`.
import ts from "typescript";
import type { TextUse } from "./extract";
import { literalText } from "./extract";

export interface PackEntry {
  key: string;
  /** null when the value is not a literal text. */
  value: string | null;
  line: number;
}

export interface Fault {
  lang: string;
  key: string;
  fault: string;
}

/** A pack module's entries in file order, read from its source so that order and repeated keys show. */
export function readPack(path: string, text: string): PackEntry[] {
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  let table: ts.ObjectLiteralExpression | undefined;
  const find = (node: ts.Node): void => {
    if (!table && ts.isObjectLiteralExpression(node)) table = node;
    else ts.forEachChild(node, find);
  };
  find(source);
  return (table?.properties ?? []).map((p) => ({
    key: p.name && (ts.isStringLiteral(p.name) || ts.isIdentifier(p.name) || ts.isNumericLiteral(p.name)) ? p.name.text : p.getText(source),
    value: ts.isPropertyAssignment(p) ? literalText(p.initializer) : null,
    line: source.getLineAndCharacterOfPosition(p.getStart(source)).line + 1,
  }));
}

const HAN = /[\u3400-\u9fff\uf900-\ufaff]/;
const NOTE_BAR = "｜";
// Simplified forms used neither in Traditional Chinese nor in Japanese.
const SIMPLIFIED_ONLY = new Set(
  "认订计讨让训议讯记讲许论设访证评识诉词译试诗诚话询该详语误说请诸诺读课谁调谈谋谢谨谱讳谊纠红约级纪纯纲纳纵纷纸纹线练组细织终绍经结绕绘给络绝统继绩续维综绿编缓缩针钟钢钥钱铁银链销锁错键镜钉钓钙钞钦钩钮" +
    "钻铃铅铜铭铲铺锅锋锡锦锻镇门闪闭问闲间闻阅闯闷闸闹阁贝负贡财责败账货质购贵费资赏赞贞贤贩贪贫贯贴贷贸贺贼赋赌赔赖赚赛赠赢车轨转轮软轻载较辆辑输轧轩轰轴辅辈辖见观规视览觉觅触页顶项顺须顾预领频题颜额颁颂" +
    "颇颗马驱驶验驳驻驾驿骂骄骑骗骚骤鱼鲜鲁鸟鸣鸡鸭鸿鹅鹰饭饮馆饥饰饱饲饼这们个发开关时网录为过还进远连运选递边达迁适迈违逊逻遗对应从历长务实现压击删复启户导优节类标样总热员图环虽则报无队东买卖动专业书乐么" +
    "习亿仅众传伤华协单厅县变吗听团园围圆场坏块坚备头夺奋奖妇妈宁审宪宽寻尔层岁岛币帅师带帮库庙废张弹归彻忆忧态恶惊战扩扫扬护拥择挡挤挥损换摆显晓暂杀杂权极构检欢毕汇汉沟测济浏浓满灭灵灾烦烧爱猎电疗盖盘矿码" +
    "础确种积稳穷笔简粮紧职联肃胜脑艺苏药获营补辉迟邮阳阴阵阶际陆陈险隐难韩风飞齐龙龄齿举义乡兴养农决况减刘创别剧办劳势卫叹吴响坛尘尝庆弃弯怀恳悬惯愿戏执扰抢拦拨挣捡摄敌气杨枪档桥梦汤洁浆浊涨渐炼烂爷牵犹狮" +
    "狱玛琐畅疯盐监矫离秆窍竞笼签罗罚罢肠肤肿胀胁胶脏芜苇苍苹荡荣莱莹萧萨蓝虏虑蚀蚁衔衬袄袭趋跃赵赶辽邓邻郑酝酱酿释鉴隶雾韦",
);
// Simplified forms that are also Japanese: right in ja, not in Taiwan usage.
const NOT_IN_TAIWAN = new Set("会点将与没国双来写数当号体万旧礼区医声宝称静条径楼欧温机黄虚恋厨携浅狭献窃胆脱蛮践躯参学担据断湾湿灯炉独画脚装随");

export const COUNTERS = [" 人", " 家", " 条", " 次", "个", "条", "件"];
const NO_COUNTERS = Object.fromEntries(COUNTERS.map((k) => [k, ""]));
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// The rows every pack of a language must give as they stand (counters, punctuation, telling entries).
const FIXED: Record<string, Record<string, string>> = {
  "zh-Hant": { " 人": " 人", " 家": " 家", " 条": " 條", " 次": " 次", 个: "個", 条: "條", 件: "件", "修改｜时间": "修改時間" },
  ja: {
    " 人": " 人",
    " 家": " 社",
    " 条": " 件",
    " 次": " 回",
    "。": "。",
    "，": "、",
    "、": "、",
    "修改｜时间": "更新日時",
    "修改｜状态": "変更",
    "更新｜标题": "アップデート",
    "席位只剩 {left} 个，选中了 {n} 人": "残り席数は {left} ですが、{n} 人が選択されています",
    // A call is refused (拒否), a request is rejected (却下).
    "拒绝｜通话": "拒否",
  },
  th: { " 人": " คน", " 家": " แห่ง", " 条": " ข้อความ", " 次": " ครั้ง", 个: "", 条: "", 件: "" },
  de: {
    ...NO_COUNTERS,
    "。": ".",
    "，": " · ",
    "、": ",",
    "修改｜时间": "Geändert",
    "修改｜状态": "geändert",
    "更新｜标题": "Updates",
    "席位只剩 {left} 个，选中了 {n} 人": "Nur noch {left} Plätze frei, aber {n} Personen ausgewählt",
  },
  ...Object.fromEntries(["es", "fr", "id", "ms", "pt", "ru", "vi"].map((code) => [code, NO_COUNTERS])),
};
// Languages that count with words of their own: no counter may be empty.
const COUNTING = new Set(["ja", "ko", "zh-Hant"]);
const SAME_EVERYWHERE = ["{name} → {table}"];

// Badges are drawn in a small square: at most four letters (a letter being what a reader sees as one).
const BADGES = new Set(["全｜徽标", "群｜徽标", "部｜徽标", "图｜徽标", "视｜徽标", "音｜徽标", "文｜徽标", "站｜徽标", "全", "外"]);
const BADGE_LETTERS = 4;
// The navigation rail's labels: 11 px text in the rail's 64 px. A line breaks at spaces, after
// hyphens and at soft hyphens, and anywhere in Han, kana, Hangul and Thai; every other run must fit.
const RAIL_LABELS = ["消息", "AI 动态", "通讯录", "工作台", "收藏", "空间"];
const RAIL_PX = 60;
const RAIL_FONT_PX = 11;
const BREAKS_ANYWHERE = /[\u0e00-\u0e7f\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af]/;

// eslint-disable-next-line qevo/page-locale -- a pack check counts letters in the pack's own language, not the page's
const letters = (lang: string, text: string) => [...new Intl.Segmenter(lang, { granularity: "grapheme" }).segment(text)].length;

/** A run's width in em, from generous advance widths of a common sans-serif. */
function runEm(run: string): number {
  let em = 0;
  for (const c of run) {
    if (/[ijlrtfI'’.,:;!\-]/.test(c)) em += 0.35;
    else if (/[mwMWшщжюыШЩЖЮЫДФ]/.test(c)) em += 0.95;
    else if (c !== c.toLowerCase()) em += 0.72;
    else em += 0.62;
  }
  return em;
}

const widestRunPx = (text: string) =>
  Math.max(0, ...text.split(/\s+|(?<=[-\u00ad])/).filter((w) => !BREAKS_ANYWHERE.test(w)).map((w) => runEm(w.replace(/\u00ad$/, "-")) * RAIL_FONT_PX));

const placeholders = (text: string) => [...new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]))].sort().join(", ");

/** Code-point order, which is also the order of the keys' UTF-8 bytes. */
export function compareKeys(a: string, b: string): number {
  const x = [...a];
  const y = [...b];
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const d = x[i]!.codePointAt(0)! - y[i]!.codePointAt(0)!;
    if (d) return d;
  }
  return x.length - y.length;
}

export function checkPack(lang: string, entries: readonly PackEntry[], texts: ReadonlyMap<string, readonly TextUse[]>): Fault[] {
  const faults: Fault[] = [];
  const fault = (key: string, what: string) => faults.push({ lang, key, fault: what });
  const seen = new Set<string>();
  let previous: string | undefined;
  for (const { key, value, line } of entries) {
    if (seen.has(key)) fault(key, `given twice (line ${line})`);
    seen.add(key);
    if (previous !== undefined && compareKeys(previous, key) > 0) fault(key, `out of order: comes after ${JSON.stringify(previous)} (line ${line})`);
    previous = key;
    const uses = texts.get(key);
    if (!uses) {
      fault(key, "not a text of the front end");
      continue;
    }
    if (value === null) {
      fault(key, "value is not a literal text");
      continue;
    }
    const english = uses.map((u) => u.en).join("\n");
    if (placeholders(value) !== placeholders(key)) fault(key, `placeholders {${placeholders(value)}} instead of {${placeholders(key)}}`);
    if (value.includes(NOTE_BAR)) fault(key, `value shows the note bar "${NOTE_BAR}"`);
    if (value === "" && !COUNTERS.includes(key)) fault(key, "empty value");
    if (COUNTING.has(lang) && value === "" && COUNTERS.includes(key)) fault(key, "empty counter");
    const fixed = FIXED[lang]?.[key];
    if (fixed !== undefined && value !== fixed) fault(key, `must read ${JSON.stringify(fixed)}, not ${JSON.stringify(value)}`);
    if (SAME_EVERYWHERE.includes(key) && value !== key) fault(key, "must stay as it is");
    if (BADGES.has(key) && letters(lang, value) > BADGE_LETTERS) fault(key, `badge of ${letters(lang, value)} letters, more than ${BADGE_LETTERS}`);
    if (RAIL_LABELS.includes(key) && widestRunPx(value) > RAIL_PX) fault(key, `rail label runs ${Math.round(widestRunPx(value))} px without a break, more than ${RAIL_PX}`);
    if (lang === "fr" && /[“”"]/.test(value)) fault(key, "quotes other than « »");
    if (/Qevo|柘漪 IM/.test(key) && !value.includes("Qevo")) fault(key, 'value does not name "Qevo"');
    if (lang !== "ja" && lang !== "zh-Hant" && HAN.test(value) && !HAN.test(english)) fault(key, "Han characters in the value");
    if (lang === "ja" || lang === "zh-Hant") {
      const wrong = [...new Set([...value].filter((c) => (SIMPLIFIED_ONLY.has(c) || (lang === "zh-Hant" && NOT_IN_TAIWAN.has(c))) && !english.includes(c)))];
      if (wrong.length) fault(key, `Simplified characters ${wrong.join(" ")}`);
    }
  }
  for (const key of texts.keys()) if (!seen.has(key)) fault(key, "missing");
  return faults;
}

/** One line per fault: language, key, what is wrong. */
export function faultReport(faults: readonly Fault[]): string {
  return faults.map((f) => `${f.lang}\t${JSON.stringify(f.key)}\t${f.fault}`).join("\n");
}
