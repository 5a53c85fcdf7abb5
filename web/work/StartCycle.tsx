// Starting a review cycle: its default name and due time, the request it sends, and the dialog that
// picks leads, modules and members.
import { useState, type ReactNode } from "react";
import { t } from "../shell/i18n";
import { Button, Modal, errorText, fieldStyle, isoDate, toast } from "../shell/ui";
import { PeoplePicker } from "../shell/PeoplePicker";
import { emitWorkChanged, reviewApi } from "./WorkApi";
import type { ReviewCycle } from "./reviewDoc";
import "./work.css";

/** The quarter before the current one, stepping on past names already used. */
export function defaultCycleName(now: Date, used: Iterable<string>): string {
  const taken = new Set(used);
  let year = now.getFullYear();
  let q = Math.floor(now.getMonth() / 3);
  if (q === 0) {
    year -= 1;
    q = 4;
  }
  while (taken.has(`${year} Q${q}`)) {
    q += 1;
    if (q > 4) {
      q = 1;
      year += 1;
    }
  }
  return `${year} Q${q}`;
}

export const DUE_AHEAD_MS = 1_209_600_000;

/** A picked date (year-month-day) as 23:59:00 local time on that day, or null without one. */
export function dueTime(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 23, 59, 0).getTime() : null;
}

export interface ModuleRow {
  name: string;
  owner: string[];
  members: string[];
}

/** The request that starts a cycle, or null when there is nothing to start it with. */
export function cycleRequest(input: { name: string; due: string; managers: string[]; prevId?: string; reuse: boolean; rows: ModuleRow[]; people: string[] }) {
  const modules = [
    ...input.rows.filter((r) => r.name.trim() && r.owner[0]).map((r) => ({ name: r.name.trim(), kind: "module" as const, owner: r.owner[0]!, members: r.members })),
    ...input.people.map((p) => ({ name: "", kind: "person" as const, owner: p, members: [] as string[] })),
  ];
  const reuse = Boolean(input.prevId) && input.reuse;
  if (!modules.length && !reuse) return null;
  return { name: input.name.trim(), due: dueTime(input.due), managers: input.managers, prev_id: input.prevId, copy_from_prev: reuse && !modules.length, modules };
}

export const label = (text: ReactNode, sub?: ReactNode) => (
  <div style={{ fontSize: 13, fontWeight: 500, margin: "14px 0 6px" }}>
    {text}
    {sub && <div style={{ fontWeight: 400, fontSize: 12, color: "var(--ink-3)" }}>{sub}</div>}
  </div>
);

const emptyRow = (): ModuleRow => ({ name: "", owner: [], members: [] });

export function StartDialog({ cycles, onClose, onStarted }: { cycles: ReviewCycle[]; onClose: () => void; onStarted: (id: string) => void }) {
  const prev = cycles[0];
  const [name, setName] = useState(() => defaultCycleName(new Date(), cycles.map((c) => c.name)));
  const [due, setDue] = useState(() => isoDate(Date.now() + DUE_AHEAD_MS));
  const [reuse, setReuse] = useState(true);
  const [managers, setManagers] = useState<string[]>([]);
  const [rows, setRows] = useState<ModuleRow[]>([emptyRow()]);
  const [people, setPeople] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const setRow = (i: number, patch: Partial<ModuleRow>) => setRows((list) => list.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const start = async () => {
    const body = cycleRequest({ name, due, managers, prevId: prev?.id, reuse, rows, people });
    if (!body) return toast(t("至少添加一个模块或成员", "Add at least one module or member"), "err");
    setBusy(true);
    try {
      const r = await reviewApi.createCycle(body);
      toast(t("已发起，复盘助手会通知每个人", "Started. The review assistant will notify everyone"));
      emitWorkChanged();
      onClose();
      onStarted(r.cycle.id);
    } catch (err) {
      toast(errorText(err), "err");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      title={t("发起季度复盘", "Start quarterly review")}
      width={680}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind="primary" busy={busy} disabled={!name.trim()} onClick={() => void start()}>
            {t("发起", "Start")}
          </Button>
        </>
      }
    >
      <div style={{ display: "flex", gap: 12, flexWrap: "wrap" }}>
        <label style={{ flex: 2, minWidth: 200, fontSize: 13 }}>
          {t("名称", "Name")}
          <input aria-label={t("名称", "Name")} value={name} maxLength={60} onChange={(e) => setName(e.target.value)} className="work-field-below" style={fieldStyle} />
        </label>
        <label style={{ flex: 1, minWidth: 160, fontSize: 13 }}>
          {t("截止日期", "Due date")}
          <input aria-label={t("截止日期", "Due date")} type="date" value={due} onChange={(e) => setDue(e.target.value)} className="work-field-below" style={fieldStyle} />
        </label>
      </div>
      {prev && (
        <label style={{ display: "flex", gap: 8, alignItems: "flex-start", marginTop: 14, fontSize: 13 }}>
          <input type="checkbox" checked={reuse} onChange={(e) => setReuse(e.target.checked)} />
          <span>{t("沿用「{name}」的模块和人员（下面不填时生效），并把上季度复盘带给 AI 做对比", "Reuse modules and people from “{name}” (when left blank below) and give last quarter’s review to AI for comparison", { name: prev.name })}</span>
        </label>
      )}
      {label(t("本期负责人（可看本期全部模块、评审）", "Leads for this cycle (see all modules and review)"))}
      <PeoplePicker value={managers} onChange={setManagers} placeholder={t("如项目负责人；老板/复盘查看人默认就能看全部", "E.g. project leads; managers and review viewers see everything by default")} />
      {label(t("按模块（业务线 / 产品模块）", "By module (business line / product area)"))}
      <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
        {rows.map((row, i) => (
          <div key={i} data-testid="module-row" style={{ display: "grid", gridTemplateColumns: "1.2fr 1fr 1.4fr auto", gap: 8, alignItems: "start" }}>
            <input value={row.name} onChange={(e) => setRow(i, { name: e.target.value })} placeholder={t("模块名，如「海外投放」", "Module name, e.g. “Overseas ads”")} style={fieldStyle} />
            <PeoplePicker single value={row.owner} onChange={(owner) => setRow(i, { owner })} placeholder={t("负责人", "Owner")} />
            <PeoplePicker value={row.members} onChange={(members) => setRow(i, { members })} placeholder={t("参与人（可选）", "Contributors (optional)")} />
            <Button size="sm" kind="plain" onClick={() => setRows((list) => list.filter((_, j) => j !== i))}>
              {t("删除", "Delete")}
            </Button>
          </div>
        ))}
        <div>
          <Button size="sm" onClick={() => setRows((list) => [...list, emptyRow()])}>
            {t("＋ 添加模块", "＋ Add module")}
          </Button>
        </div>
      </div>
      {label(t("按成员（每人一页）", "By member (one page each)"))}
      <PeoplePicker value={people} onChange={setPeople} placeholder={t("选择成员，每人生成一页自己的复盘", "Choose members; each gets their own review page")} />
    </Modal>
  );
}
