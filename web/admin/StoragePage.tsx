// Storage: the organisation's usage, the default per-person limit, and usage by person with a
// limit of their own. Limits are written at once; the drive refuses new uploads beyond them.
import { useState } from "react";
import { manageApi, type AdminIdentity } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import { Avatar, Button, Modal, Tag, errorText, fieldStyle, toast, useIsMobile } from "../shell/ui";
import { PolicyFrame, PolicySection, footnote, usePolicyRecord } from "./PolicyKit";
import { GIB, fieldNumber, gbToBytes, nsLabel, storageSize, usageBar } from "./policyModel";
import "./admin.css";

interface Person {
  user_id: string;
  name: string;
  bytes: number;
  limit: number | null;
  override: boolean;
  active: boolean;
  over: boolean;
  by_ns: Record<string, number>;
}

interface StorageReport {
  org: { used: number; pending: number; limit: number | null; plan: string; seats: number; by_ns: Record<string, number> };
  per_user_bytes: number | null;
  overrides: Array<{ name: string; limit: number | null }>;
  people: Person[];
  people_total: number;
  can_edit: boolean;
}

const GB_CHOICES = [0, 1, 5, 10, 20, 50, 100];

export function Bar({ ratio, warned = false, neutral = false }: { ratio: number; warned?: boolean; neutral?: boolean }) {
  const { colour, width } = usageBar(ratio, warned, neutral);
  return (
    <div style={{ height: 6, borderRadius: 3, background: "var(--line)", overflow: "hidden", minWidth: 60 }}>
      <div data-bar-colour={colour} style={{ height: "100%", width, background: colour }} />
    </div>
  );
}

/** A limit in GB from a list, "custom" with a number, or (where allowed) following the default. */
export function GbChooser({ gb, follow, allowFollow = false, onChange, disabled = false }: { gb: number; follow?: boolean; allowFollow?: boolean; onChange: (gb: number, follow: boolean) => void; disabled?: boolean }) {
  const [custom, setCustom] = useState(!GB_CHOICES.includes(gb));
  const [text, setText] = useState(String(gb));
  const value = allowFollow && follow ? "follow" : custom ? "custom" : String(gb);
  return (
    <span style={{ display: "inline-flex", gap: 6, alignItems: "center" }}>
      <select
        aria-label={t("上限", "Limit")}
        disabled={disabled}
        value={value}
        onChange={(e) => {
          const v = e.target.value;
          if (v === "follow") return onChange(gb, true);
          if (v === "custom") {
            setCustom(true);
            setText(String(gb));
            return onChange(gb, false);
          }
          setCustom(false);
          onChange(Number(v), false);
        }}
        style={{ ...fieldStyle, width: "auto" }}
      >
        {allowFollow && <option value="follow">{t("跟随默认上限", "Use default limit")}</option>}
        {GB_CHOICES.map((n) => (
          <option key={n} value={String(n)}>
            {n === 0 ? t("不限", "Unlimited") : `${n} GB`}
          </option>
        ))}
        <option value="custom">{t("自定义…", "Custom…")}</option>
      </select>
      {value === "custom" && (
        <>
          <input
            type="number"
            min={0.001}
            step={0.5}
            aria-label={t("自定义 GB", "Custom GB")}
            disabled={disabled}
            value={text}
            onChange={(e) => {
              setText(e.target.value);
              onChange(fieldNumber(e.target.value), false);
            }}
            style={{ ...fieldStyle, width: 100 }}
          />
          GB
        </>
      )}
    </span>
  );
}

export function DefaultLimit({ report, onSaved }: { report: StorageReport; onSaved: () => void }) {
  const start = (report.per_user_bytes ?? 0) / GIB;
  const [gb, setGb] = useState(start);
  const [busy, setBusy] = useState(false);
  // The stored limit the edit started from. When it moves (the reload after a save, or another
  // admin), the field follows it only while it holds no edit of the admin's own.
  const [base, setBase] = useState(start);
  const [shown, setShown] = useState(0);
  if (start !== base) {
    setBase(start);
    if (gb === base) {
      setGb(start);
      setShown(shown + 1);
    }
  }
  const bytes = gbToBytes(gb);
  const save = async () => {
    setBusy(true);
    try {
      const r = await manageApi.putStorage({ per_user_bytes: bytes });
      toast(Array.isArray(r.changes) && r.changes.length === 0 ? t("没有变化", "No changes") : t("已保存，立即生效", "Saved, effective immediately"));
      onSaved();
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
      <GbChooser key={shown} gb={gb} onChange={(n) => setGb(n)} disabled={busy} />
      <Button kind="primary" busy={busy} disabled={bytes === (report.per_user_bytes ?? 0)} onClick={() => void save()}>
        {t("保存", "Save")}
      </Button>
    </div>
  );
}

function AdjustDialog({ person, defaultBytes, onClose, onSaved }: { person: Person; defaultBytes: number | null; onClose: () => void; onSaved: () => void }) {
  const [follow, setFollow] = useState(!person.override);
  const [gb, setGb] = useState((person.limit ?? 0) / GIB);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    try {
      await manageApi.putStorage({ overrides: { [person.user_id]: follow ? null : gbToBytes(gb) } });
      toast(t("已保存", "Saved"));
      onClose();
      onSaved();
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      title={t("{name} 的存储上限", "Storage limit for {name}", { name: person.name })}
      width={420}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind="primary" busy={busy} onClick={() => void save()}>
            {t("保存", "Save")}
          </Button>
        </>
      }
    >
      <GbChooser
        gb={gb}
        follow={follow}
        allowFollow
        disabled={busy}
        onChange={(n, f) => {
          setGb(n);
          setFollow(f);
        }}
      />
      <div className="adjust-dialog-hint">{t("跟随默认 = 现在是 {size}。最小 1 MB。", "Default = currently {size}. Minimum 1 MB.", { size: storageSize(defaultBytes || null) })}</div>
    </Modal>
  );
}

export default function StoragePage({ role }: { role: AdminIdentity }) {
  const rec = usePolicyRecord<StorageReport, null>(() => manageApi.storage() as Promise<unknown> as Promise<StorageReport>, () => null);
  const [q, setQ] = useState("");
  const [adjusting, setAdjusting] = useState<Person | null>(null);
  const mobile = useIsMobile();
  const r = rec.reply;
  const canEdit = r?.can_edit === true;
  const people = (r?.people ?? []).map((p, i) => ({ ...p, rank: i + 1 }));
  const needle = q.trim().toLowerCase();
  const shown = needle ? people.filter((p) => p.name.toLowerCase().includes(needle) || p.user_id.toLowerCase().includes(needle)) : people;
  const scale = Math.max(1, ...people.map((p) => p.limit ?? p.bytes));
  const ratioOf = (p: Person) => (p.limit ? p.bytes / p.limit : p.bytes / scale);
  const details = (p: Person) => Object.entries(p.by_ns).map(([ns, b]) => `${nsLabel(ns)} ${storageSize(b)}`).join(" · ");
  const joiner = t("、", ", ");

  return (
    <PolicyFrame role={role} canEdit={canEdit} error={rec.error} ready={!!r} intro={null} viewOnly={t("（修改需要「存储容量」管理权限）", "(changing it requires Storage admin rights)")}>
      {r && (
        <>
          <PolicySection title={t("组织用量", "Organization usage")}>
            <div style={{ fontSize: 20, fontWeight: 600 }}>
              {storageSize(r.org.used)} / {storageSize(r.org.limit)}
            </div>
            <div style={{ fontSize: 12, color: "var(--ink-3)", margin: "4px 0 8px" }}>
              {t("{plan} 套餐", "{plan} plan", { plan: r.org.plan })}
              {r.org.limit && r.org.seats ? " · " + t("{n} 人", "{n} people", { n: r.org.seats }) : ""}
            </div>
            <Bar ratio={r.org.limit ? (r.org.used + r.org.pending) / r.org.limit : 0} />
            <div style={{ display: "flex", gap: 16, flexWrap: "wrap", fontSize: 13, marginTop: 8 }}>
              {Object.entries(r.org.by_ns).map(([ns, b]) => (
                <span key={ns}>
                  {nsLabel(ns)} {storageSize(b)}
                </span>
              ))}
              {r.org.pending > 0 && <span>{t("上传中 {size}", "Uploading {size}", { size: storageSize(r.org.pending) })}</span>}
              {Object.keys(r.org.by_ns).length === 0 && <span style={{ color: "var(--ink-3)" }}>{t("还没有文件", "No files yet")}</span>}
            </div>
            <p style={footnote}>{t("聊天里直接发的文件、图片存在消息服务器上，不计入这里。", "Files and images sent directly in chats are stored on the message server and don’t count here.")}</p>
          </PolicySection>
          <PolicySection
            title={t("每人上限", "Per-person limit")}
            hint={t(
              "每个人上传的网盘文件（含历史版本）和站点附件合计。超过后新上传会被拒绝，已有文件不受影响；可以给个别人单独调高或调低。",
              "Each person’s Drive files (including versions) plus site attachments. Beyond the limit, new uploads are refused but existing files aren’t affected; you can raise or lower it for individuals.",
            )}
          >
            {canEdit ? (
              <DefaultLimit report={r} onSaved={rec.reload} />
            ) : (
              <div style={{ fontSize: 14 }}>{t("默认 {size}", "Default {size}", { size: storageSize(r.per_user_bytes || null) })}</div>
            )}
            {r.overrides.length > 0 && (
              <div style={{ fontSize: 13, color: "var(--ink-2)", marginTop: 8 }}>
                {t("单独设置：", "Custom: ")}
                {r.overrides.map((o) => `${o.name} ${storageSize(o.limit)}`).join(joiner)}
              </div>
            )}
          </PolicySection>
          <PolicySection title={t("按人用量排行 · {n} 人有文件", "Usage by person · {n} people have files", { n: r.people_total }) + (role.role === "sub" ? t("（只显示你管理范围内的人）", " (only people in your scope)") : "")}>
            <input type="search" aria-label={t("搜索成员", "Search members")} placeholder={t("搜索成员", "Search members")} value={q} onChange={(e) => setQ(e.target.value)} style={{ ...fieldStyle, marginBottom: 8 }} />
            {shown.length === 0 ? (
              <div className="storage-page-empty">{needle ? t("没有找到「{q}」", "Nothing found for “{q}”", { q: q.trim() }) : t("还没有人上传过文件", "No one has uploaded files yet")}</div>
            ) : mobile ? (
              shown.map((p) => (
                <div key={p.user_id} data-storage-person={p.user_id} className="storage-page-storage-person">
                  <Avatar id={p.user_id} name={p.name} size={28} />
                  <div style={{ flex: 1, minWidth: 0 }}>
                    <div style={{ fontSize: 14 }}>
                      {p.name} {!p.active && <Tag>{t("已停用", "Deactivated")}</Tag>} {p.over && <Tag tone="red">{t("超限", "Over limit")}</Tag>}
                    </div>
                    <div style={{ fontSize: 12, color: "var(--ink-3)" }}>
                      {storageSize(p.bytes)} / {storageSize(p.limit)}
                      {p.override ? t(" · 单独", " · custom") : ""}
                    </div>
                    <Bar ratio={ratioOf(p)} warned={p.over} neutral={!p.limit} />
                  </div>
                  {canEdit && <Button onClick={() => setAdjusting(p)}>{t("调整", "Adjust")}</Button>}
                </div>
              ))
            ) : (
              <table style={{ width: "100%", borderCollapse: "collapse", fontSize: 13 }}>
                <thead>
                  <tr style={{ textAlign: "left", color: "var(--ink-3)" }}>
                    <th>#</th>
                    <th>{t("成员", "Member")}</th>
                    <th>{t("用量", "Usage")}</th>
                    <th>{t("明细", "Details")}</th>
                    <th>{t("上限", "Limit")}</th>
                    {canEdit && <th>{t("调整", "Adjust")}</th>}
                  </tr>
                </thead>
                <tbody>
                  {shown.map((p) => (
                    <tr key={p.user_id} data-storage-person={p.user_id} style={{ borderTop: "1px solid var(--line)" }}>
                      <td style={{ padding: "6px 4px" }}>{p.rank}</td>
                      <td>
                        <span style={{ display: "inline-flex", gap: 6, alignItems: "center" }}>
                          <Avatar id={p.user_id} name={p.name} size={24} />
                          {p.name}
                          {!p.active && <Tag>{t("已停用", "Deactivated")}</Tag>}
                          {p.over && <Tag tone="red">{t("超限", "Over limit")}</Tag>}
                        </span>
                      </td>
                      <td style={{ minWidth: 140 }}>
                        {storageSize(p.bytes)}
                        {p.limit ? ` · ${Math.round((p.bytes / p.limit) * 100)}%` : ""}
                        <Bar ratio={ratioOf(p)} warned={p.over} neutral={!p.limit} />
                      </td>
                      <td>{details(p)}</td>
                      <td>
                        {storageSize(p.limit)} {p.override && <Tag tone="violet">{t("单独", "Custom")}</Tag>}
                      </td>
                      {canEdit && (
                        <td>
                          <Button onClick={() => setAdjusting(p)}>{t("调整", "Adjust")}</Button>
                        </td>
                      )}
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </PolicySection>
          <p style={footnote}>
            {t(
              "也可以问你的 AI：「谁占的空间最多」「把张三的上限调到 20 GB」——问题立即回答；修改会生成委托卡，你批准后生效。",
              "You can also ask your AI “Who uses the most space?” or “Raise Zhang San’s limit to 20 GB” — questions are answered at once; changes create a request card that takes effect after you approve.",
            )}
          </p>
          {adjusting && <AdjustDialog person={adjusting} defaultBytes={r.per_user_bytes} onClose={() => setAdjusting(null)} onSaved={rec.reload} />}
        </>
      )}
    </PolicyFrame>
  );
}
