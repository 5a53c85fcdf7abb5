// The quarterly reviews' coach: a rule-based helper that asks about the sections still empty, turns
// answers into text the members can add to their page, and drafts a page from loose notes and the
// previous quarter, so its replies are real results of what the members wrote.
import type { Caller } from "./caller";
import { HttpError, str, type Router } from "./http";
import { goalId, lines, newId, plainText, SECTIONS, sectionFilled, type Cycle, type Doc, type Goal, type Message, type Module, type ReviewService, type SectionKey } from "./reviewService";

const QUESTIONS: Record<SectionKey, string[]> = {
  data: ["这个季度最重要的两三个指标是多少？目标、实际和上季度各是多少？", "有没有哪个数字和预期差得比较多？"],
  good: ["这季度最拿得出手的成果是什么？能带上数字吗？", "有什么做法下季度还想继续用？"],
  problems: ["这季度最大的问题是什么？你觉得根本原因在哪？", "如果重来一次，你会先改哪一步？"],
  plan: ["下季度最想达成的一两个目标是什么？怎么衡量做到了？", "下季度的目标里，哪一个最需要别人配合？"],
  support: ["要达成下季度的目标，需要公司或其他团队给什么支持？", "有没有需要老板拍板的事？"],
};

export type { Message };

const esc = (s: string) => s.replace(/[&<>"]/g, (ch) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[ch]!);

// A thought with no question behind it goes where its words point.
function guessSection(text: string): SectionKey {
  if (/下季度|计划|目标/.test(text)) return "plan";
  if (/支持|资源|预算|招聘|拍板/.test(text)) return "support";
  if (/问题|原因|没做|失败|延期|不足/.test(text)) return "problems";
  if (/指标|数据|%|万|环比/.test(text)) return "data";
  return "good";
}

function listHtml(text: string): string {
  const items = lines(text);
  return items.length ? `<ul>${items.map((l) => `<li>${esc(l)}</li>`).join("")}</ul>` : "";
}

function goalsFrom(text: string, owner: string): Goal[] {
  return lines(text).map((l) => ({ id: goalId(), objective: l.replace(/^(下季度|建议|要|需要)+/, "").slice(0, 60), owner, krs: [{ id: goalId(), text: "" }], carried: false, from_comment: false }));
}

function ask(m: Module): Message {
  const empty = SECTIONS.filter((s) => !sectionFilled(m.doc, s));
  const asked = (s: SectionKey) => m.coach.filter((x) => x.role === "ai" && x.section === s && x.qkey).length;
  // Sections waiting for an answer or for proposed text to be added.
  const busy = new Set(
    m.coach.filter((x) => x.role === "ai" && ((x.qkey && !m.coach.some((u) => u.role === "user" && u.qkey === x.qkey)) || (x.patch && !x.applied))).map((x) => x.section),
  );
  if (!empty.length) return { id: newId("a"), role: "ai", text: "每个章节都有内容了。可以再检查一下数字，或者直接提交。", at: Date.now() };
  // A busy section is asked again, in other words, only when nothing else is empty.
  const section = empty.find((s) => !busy.has(s)) ?? empty[0]!;
  const n = asked(section);
  const variants = QUESTIONS[section];
  return { id: newId("a"), role: "ai", text: variants[n % variants.length]!, qkey: `${section}:${n + 1}`, section, at: Date.now() };
}

function applyText(m: Module, section: SectionKey, html: string, owner: string): void {
  const s = m.doc.sections;
  if (section === "plan") {
    s.plan = { goals: [...(s.plan?.goals ?? []), ...goalsFrom(plainText(html), owner)] };
  } else {
    const old = s[section] ?? {};
    s[section] = { ...old, html: (old.html ?? "") + html };
  }
}

function draft(review: ReviewService, m: Module, cycle: Cycle, notes: string): { doc: Doc; used_prev: boolean } {
  const prev = review.prevOf(m, cycle);
  const by: Record<SectionKey, string[]> = { data: [], good: [], problems: [], plan: [], support: [] };
  for (const l of lines(notes)) by[guessSection(l)].push(l);
  const html = (items: string[]) => listHtml(items.join("\n"));
  const carried = (prev?.doc.sections.plan?.goals ?? []).filter((g) => g.objective.trim()).map((g) => ({ ...g, id: goalId(), carried: true, from_comment: false }));
  const prevTable = prev?.doc.sections.data?.table;
  const cols = ["指标", "目标", "实际", "上季度", "备注"];
  const actual = prevTable ? prevTable.columns.findIndex((x) => /实际|本季/.test(x)) : -1;
  const rows = (prevTable?.rows ?? []).filter((r) => r[0]?.trim()).map((r) => [r[0]!, "", "", actual >= 0 ? r[actual] ?? "" : "", ""]);
  return {
    used_prev: Boolean(prev),
    doc: {
      sections: {
        data: { html: html(by.data), table: { columns: cols, rows } },
        good: { html: html(by.good) },
        problems: { html: html(by.problems) },
        plan: { goals: [...carried, ...by.plan.flatMap((l) => goalsFrom(l, m.owner))] },
        support: { html: html(by.support) },
      },
      attachments: m.doc.attachments,
    },
  };
}

export function coachRoutes(review: ReviewService, r: Router): void {
  const coachFor = (c: Caller, id: string) => {
    const found = review.moduleFor(c, id);
    if (!review.perms(c, found.m, found.cycle).edit) throw new HttpError(403, "M_FORBIDDEN", "AI 共建只在填写阶段对模块成员开放");
    return found;
  };

  r.on("GET", "/modules/:id/ai", async (ctx) => {
    const c = await review.auth(ctx);
    const { m } = review.moduleFor(c, ctx.params.id!);
    return { messages: review.isMember(c, m) ? m.coach : [] };
  });

  r.on("POST", "/modules/:id/ai/next", async (ctx) => {
    const c = await review.auth(ctx);
    const { m } = coachFor(c, ctx.params.id!);
    m.coach.push(ask(m));
    return { messages: m.coach };
  });

  r.on("POST", "/modules/:id/ai/answer", async (ctx) => {
    const c = await review.auth(ctx);
    const { m } = coachFor(c, ctx.params.id!);
    const b = await ctx.json();
    const text = str(b, "text", { max: 4000 }).trim();
    if (!text) throw new HttpError(400, "BAD_REQUEST", "回答不能为空");
    const qkey = str(b, "qkey", { optional: true, max: 40 });
    const question = qkey ? m.coach.find((x) => x.role === "ai" && x.qkey === qkey) : undefined;
    if (qkey && !question) throw new HttpError(400, "BAD_REQUEST", "找不到这个问题");
    const section = question?.section ?? guessSection(text);
    m.coach.push({ id: newId("u"), role: "user", text, ...(qkey ? { qkey } : {}), at: Date.now() });
    m.coach.push({ id: newId("a"), role: "ai", text: listHtml(text), section, patch: { section }, applied: false, at: Date.now() });
    m.coach.push(ask(m));
    return { messages: m.coach };
  });

  r.on("POST", "/modules/:id/ai/apply", async (ctx) => {
    const c = await review.auth(ctx);
    const { m } = coachFor(c, ctx.params.id!);
    const id = str(await ctx.json(), "id", { max: 64 });
    const msg = m.coach.find((x) => x.id === id);
    if (!msg || msg.role !== "ai" || !msg.patch || msg.patch.question) throw new HttpError(404, "M_NOT_FOUND", "找不到这条建议");
    if (msg.applied) throw new HttpError(409, "DOVRASK_APPLIED", "这条已经写入了");
    applyText(m, msg.patch.section, msg.text, m.owner);
    msg.applied = true;
    review.touch(m, c.userId, "ai");
    return { messages: m.coach, version: m.version, doc: m.doc };
  });

  r.on("POST", "/modules/:id/ai/draft", async (ctx) => {
    const c = await review.auth(ctx);
    const { m, cycle } = coachFor(c, ctx.params.id!);
    return draft(review, m, cycle, str(await ctx.json(), "notes", { optional: true, max: 8000 }));
  });
}
