// The settings page: second factor, alert preferences, the weekly report, AI tokens and ops staff.
import { useCallback, useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { Button, Tag, errorText, fieldStyle, toast } from "../shell/ui";
import { OpsApi, type Json, type OperatorIdentity, type OpsModule } from "./OpsApi";
import { OperatorTwoFactor } from "./OperatorTwoFactor";
import { EMAIL_SHAPE, card, h1, h2, localPart, note, pageStyle, time, useBusy } from "./format";
import "./ops.css";

export function OpsSettingsPage({ me }: { me: OperatorIdentity }) {
  const [staffKey, setStaffKey] = useState(0);
  return (
    <div data-ops-page="settings" style={{ ...pageStyle, display: "flex", flexDirection: "column", gap: 12 }}>
      <h1 style={h1}>{t("设置", "Settings")}</h1>
      <OperatorTwoFactor me={me} onChanged={() => setStaffKey((k) => k + 1)} />
      <AlertPrefs />
      <CompanyWeeklyReport me={me} />
      <AiAccessTokens me={me} />
      <OpsStaff key={staffKey} me={me} />
    </div>
  );
}

function Check({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange: (v: boolean) => void }) {
  return (
    <label style={{ display: "flex", gap: 6, alignItems: "center", opacity: disabled ? 0.6 : 1 }}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

function resultText(r: string): [string, string] {
  if (r === "ok") return [t("已发出", "Sent"), "#059669"];
  return [r.replace(/^\w+：/, ""), r.startsWith("failed") ? "var(--danger)" : "var(--ink-3)"];
}

function AlertPrefs() {
  const [p, setP] = useState<Json | null>(null);
  const [phone, setPhone] = useState("");
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<{ im: string; email: string; phone: string } | null>(null);
  const [digesting, setDigesting] = useState(false);
  useEffect(() => {
    OpsApi.prefs().then(
      (r) => (setP(r), setPhone(String(r.phone ?? ""))),
      () => setP(null),
    );
  }, []);
  if (!p) return null;
  const save = async (changed: Json) => {
    try {
      const r = await OpsApi.setPrefs(changed);
      setP((old) => ({ ...old, ...changed, ...r }));
      toast(t("已保存", "Saved"));
    } catch (err) {
      toast(errorText(err), "err");
    }
  };
  const channels = (p.channels ?? {}) as Json;
  const off = p.alerts !== true;
  const cleanPhone = phone.replace(/[\s-]/g, "");
  return (
    <section data-alert-prefs style={card}>
      <h2 style={{ ...h2, marginTop: 0 }}>{t("通知", "Notifications")}</h2>
      <div style={{ display: "flex", flexDirection: "column", gap: 6, fontSize: 14 }}>
        <Check label={t("接收告警（企业服务连不上、磁盘 / 内存紧张、开通失败、风险复核、报错激增、新反馈）", "Receive alerts (company service unreachable, disk / memory pressure, provisioning failures, risk reviews, error spikes, new feedback)")} checked={p.alerts === true} onChange={(v) => void save({ alerts: v })} />
        <span style={{ color: "var(--ink-3)" }}>· {t("私聊：", "Chat: ")}{String(p.delivery ?? "")}</span>
        <span style={{ display: "flex", gap: 8, alignItems: "center" }}>
          <Check label={t("同时发邮件到 {address}", "Also email {address}", { address: String(p.address ?? "") })} checked={p.email === true} disabled={off} onChange={(v) => void save({ email: v })} />
          {channels.mail === false && <Tag>{t("平台还没配发信服务", "Email service isn’t configured on the platform")}</Tag>}
        </span>
        <span style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
          <Check label={t("紧急告警打电话：", "Call for urgent alerts:")} checked={p.phone_on === true} disabled={off} onChange={(v) => void save({ phone_on: v })} />
          <input aria-label={t("电话", "Phone")} placeholder="+65 8123 4567" value={phone} onChange={(e) => setPhone(e.target.value)} style={{ ...fieldStyle, width: 180 }} />
          <Button size="sm" disabled={cleanPhone === String(p.phone ?? "")} onClick={() => void save({ phone: cleanPhone })}>{t("保存号码", "Save number")}</Button>
          {channels.voice === false && <Tag>{t("平台还没配电话服务", "Phone service isn’t configured on the platform")}</Tag>}
        </span>
        <p style={note}>{t("邮件和电话不经任何企业服务，企业服务本身出故障时照样能通知到。紧急告警（企业服务连不上、服务器磁盘不足）通知后 10 分钟没人确认，或私聊和邮件都没送到，就打电话念出告警；没确认的话每小时再打一次，直到确认或恢复。", "Email and phone don’t go through any company service, so they still reach you when a company service is down. Urgent alerts (service unreachable, low server disk) trigger a call reading out the alert if nobody acknowledges within 10 minutes or if both chat and email fail; unacknowledged alerts call again every hour until acknowledged or resolved.")}</p>
        <span style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
          <Button
            size="sm"
            disabled={off}
            busy={testing}
            onClick={() => {
              setTesting(true);
              OpsApi.testAlert()
                .then(setResult, (err: unknown) => toast(errorText(err), "err"))
                .finally(() => setTesting(false));
            }}
          >
            {t("试一下：私聊、邮件、电话各发一次给我", "Test: send me a chat, email and call once each")}
          </Button>
          {result && (
            <span data-test-result style={{ fontSize: 13 }}>
              {([[t("私聊", "Chat"), result.im], [t("邮件", "Email"), result.email], [t("电话", "Phone"), result.phone]] as Array<[string, string]>).map(([label, r], i) => {
                const [text, color] = resultText(r);
                return <span key={label}>{i > 0 && " · "}{label} <span style={{ color }}>{text}</span></span>;
              })}
            </span>
          )}
        </span>
        <Check label={t("每天早上 9 点（新加坡时间）私聊接收经营日报", "Get the daily business report by chat at 9 AM (Singapore time)")} checked={p.digest === true} onChange={(v) => void save({ digest: v })} />
        <Button
          size="sm"
          busy={digesting}
          style={{ alignSelf: "flex-start" }}
          onClick={() => {
            setDigesting(true);
            OpsApi.sendDigest()
              .then(() => toast(t("已发到你的「平台公告」会话", "Sent to your Platform announcements chat")), (err: unknown) => toast(errorText(err), "err"))
              .finally(() => setDigesting(false));
          }}
        >
          {t("现在发一份日报给我", "Send me a report now")}
        </Button>
      </div>
    </section>
  );
}

function CompanyWeeklyReport({ me }: { me: OperatorIdentity }) {
  const [w, setW] = useState<{ enabled: boolean; preview?: { title: string; body: string }; preview_org?: string } | null>(null);
  useEffect(() => {
    OpsApi.orgWeekly().then(setW, () => setW(null));
  }, []);
  if (!w) return null;
  const can = me.perms.includes("announce");
  const toggle = async () => {
    try {
      await OpsApi.setOrgWeekly(!w.enabled);
      toast(!w.enabled ? t("已开启：每周一 9 点发送", "On: sent every Monday at 9") : t("已关闭", "Off"));
      setW({ ...w, enabled: !w.enabled });
    } catch (err) {
      toast(errorText(err), "err");
    }
  };
  return (
    <section data-weekly style={card}>
      <h2 style={{ ...h2, marginTop: 0, display: "flex", gap: 8 }}>
        {t("企业周报", "Company weekly report")} {w.enabled ? <Tag tone="green">{t("已开启", "On")}</Tag> : <Tag>{t("未开启", "Off")}</Tag>}
      </h2>
      <p style={note}>
        {t("每周一 9 点（新加坡时间）由「平台公告」机器人发给各企业的创建者和管理员：本周多少人用过、消息量、AI 帮忙次数、新成员，加上按情况给的建议（邀请同事、装手机端、连接 AI）。只有计数，不含内容；不发给标了 test / internal 的企业。", "Every Monday at 9 (Singapore time), the Platform announcements bot sends each company’s owner and admins how many people used it this week, message volume, AI help count and new members, plus tailored tips (invite colleagues, install mobile, connect AI). Counts only, no content; not sent to companies tagged test / internal.")}
        {!can && t(" 需要「公告」管理权限才能开关。", " Turning it on or off requires Announcements admin rights.")}
      </p>
      {w.preview && (
        <div style={{ fontSize: 13, whiteSpace: "pre-wrap", background: "var(--panel)", padding: 8, borderRadius: 6 }}>
          <div style={{ color: "var(--ink-3)" }}>{t("预览（{org}）", "Preview ({org})", { org: w.preview_org ?? "" })}</div>
          {`${w.preview.title}\n\n${w.preview.body}`}
        </div>
      )}
      {can && <Button size="sm" style={{ marginTop: 8 }} onClick={() => void toggle()}>{w.enabled ? t("关闭企业周报", "Turn off company weekly report") : t("开启企业周报", "Turn on company weekly report")}</Button>}
    </section>
  );
}

/** The server name in the MCP command: the brand in [a-z0-9] (else "qevo") and "-ops". */
export const mcpServerName = (brand: string): string => (brand.toLowerCase().replace(/[^a-z0-9]/g, "") || "qevo") + "-ops";

/** Whether the MCP address may carry a token: https, or http to this computer only (as the content policy allows). */
function mcpUrlSafe(mcpUrl: string): boolean {
  if (!/^https?:\/\/[A-Za-z0-9.\-:/_~%?=&+[\]]+$/.test(mcpUrl)) return false;
  try {
    const u = new URL(mcpUrl);
    return u.protocol === "https:" || /^(([a-z0-9-]+\.)*localhost|127(\.\d{1,3}){3}|\[::1\])$/i.test(u.hostname);
  } catch {
    return false;
  }
}

/**
 * The terminal command that adds the platform to Claude Code, or null when the address or the
 * token could break out of their quotes or the address would send the token in the clear: only
 * an https (or loopback http) address of plain URL characters and a token of [A-Za-z0-9_-] go
 * into a command someone pastes into a shell.
 */
export function mcpCommand(brand: string, mcpUrl: string | null, token: string): string | null {
  if (!mcpUrl || !mcpUrlSafe(mcpUrl) || !/^[A-Za-z0-9_-]+$/.test(token)) return null;
  return `claude mcp add --transport http ${mcpServerName(brand)} '${mcpUrl}' --header 'Authorization: Bearer ${token}'`;
}

async function copy(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    toast(t("已复制", "Copied"));
  } catch {
    toast(t("复制失败，请手动选中", "Copy failed. Select it manually"), "err");
  }
}

function AiAccessTokens({ me }: { me: OperatorIdentity }) {
  const [list, setList] = useState<{ tokens: Json[]; mcp_url: string | null } | null>(null);
  const [name, setName] = useState("Claude Code");
  const [created, setCreated] = useState("");
  const [busy, run] = useBusy();
  const load = useCallback(async () => {
    try {
      setList(await OpsApi.tokens());
    } catch (err) {
      toast(errorText(err), "err");
    }
  }, []);
  useEffect(() => void load(), [load]);
  const create = () =>
    run(async () => {
      setCreated((await OpsApi.createToken(name.trim() || "AI")).token);
      await load();
    });
  const revoke = async (id: string) => {
    try {
      await OpsApi.revokeToken(id);
      toast(t("已撤销", "Revoked"));
      await load();
    } catch (err) {
      toast(errorText(err), "err");
    }
  };
  const command = created ? mcpCommand(me.brand, list?.mcp_url ?? null, created) : null;
  return (
    <section data-ai-tokens style={card}>
      <h2 style={{ ...h2, marginTop: 0 }}>{t("AI 接入（平台 MCP）", "AI access (platform MCP)")}</h2>
      <p style={note}>{t("把平台连到你的 AI（Claude Code、Claude 桌面版等），直接问「这周新开了几家企业」「哪些企业活跃在下滑」「把 acme 的席位提到 50」。", "Connect the platform to your AI (Claude Code, Claude desktop, etc.) and ask directly: “How many companies opened this week?”, “Which companies’ activity is dropping?”, “Raise acme’s seats to 50”.")}</p>
      <p style={note}>{t("只读查询直接返回；会改数据的操作只生成「AI 待确认」，你在这里确认后才执行。令牌按你本人的平台角色授权，离职或泄露时在下面撤销。", "Read-only queries return directly; anything that changes data only creates an “AI awaiting approval” item that runs after you confirm here. Tokens are authorized by your own platform role; revoke them below if you leave or one leaks.")}</p>
      <div style={{ display: "flex", gap: 8 }}>
        <input aria-label={t("令牌名称", "Token name")} placeholder={t("用在哪（例如 Claude Code）", "Where it’s used (e.g. Claude Code)")} value={name} onChange={(e) => setName(e.target.value)} style={fieldStyle} />
        <Button kind="primary" busy={busy} onClick={() => void create()}>{t("生成令牌", "Create token")}</Button>
      </div>
      {created && (
        <div data-new-token style={{ margin: "10px 0", padding: 10, background: "var(--panel)", borderRadius: 6, display: "flex", flexDirection: "column", gap: 6 }}>
          <strong>{t("令牌只显示这一次，请现在复制保存", "The token is shown only once. Copy and save it now")}</strong>
          {command ? (
            <>
              <span>{t("在终端运行（Claude Code）：", "Run in a terminal (Claude Code):")}</span>
              <code data-mcp-command style={{ userSelect: "all", wordBreak: "break-all" }}>{command}</code>
            </>
          ) : (
            <span data-mcp-refused style={{ color: "var(--danger)" }}>{t("MCP 地址不是安全的 https 地址，没有生成命令；请只复制令牌，找服务器管理员核对地址。", "The MCP address isn’t a safe https address, so no command was made. Copy the token only and ask the server admin to check the address.")}</span>
          )}
          <code data-token style={{ userSelect: "all", wordBreak: "break-all" }}>{created}</code>
          <div style={{ display: "flex", gap: 8 }}>
            {command && <Button size="sm" onClick={() => void copy(command)}>{t("复制命令", "Copy command")}</Button>}
            <Button size="sm" onClick={() => void copy(created)}>{t("只复制令牌", "Copy token only")}</Button>
            <Button size="sm" kind="primary" onClick={() => setCreated("")}>{t("我已保存", "I’ve saved it")}</Button>
          </div>
        </div>
      )}
      {list && (list.tokens.length === 0 ? <p style={note}>{t("还没有令牌", "No tokens yet")}</p> : list.tokens.map((k) => (
        <div key={String(k.id)} data-token-row style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 13, padding: "4px 0" }}>
          <strong>{String(k.name)}</strong>
          <span className="ai-access-tokens-created">{t("创建 {time}", "Created {time}", { time: time(k.created_at) })} · {k.last_used_at ? t("最近使用 {time}", "Last used {time}", { time: time(k.last_used_at) }) : t("未使用", "Never used")}</span>
          <Button size="sm" kind="danger" onClick={() => void revoke(String(k.id))}>{t("撤销｜收回", "Revoke")}</Button>
        </div>
      )))}
      {list && <p style={note}>{t("MCP 地址：", "MCP address:")}{list.mcp_url ?? ""}</p>}
    </section>
  );
}

function OpsStaff({ me }: { me: OperatorIdentity }) {
  const [data, setData] = useState<{ operators: Json[]; modules: OpsModule[] } | null>(null);
  const [saving, setSaving] = useState(false);
  const [email, setEmail] = useState("");
  const load = useCallback(async () => {
    try {
      setData(await OpsApi.operators());
    } catch (err) {
      toast(errorText(err), "err");
    }
  }, []);
  useEffect(() => void load(), [load]);
  const owner = me.role === "owner";
  const canManage = me.perms.includes("operators");
  const set = async (body: Json, done: string) => {
    setSaving(true);
    try {
      await OpsApi.action("set_operator", body);
      toast(done);
      await load();
      return true;
    } catch (err) {
      toast(errorText(err), "err");
      return false;
    } finally {
      setSaving(false);
    }
  };
  if (!data) return null;
  const modules = data.modules.filter((m) => m.id !== "read");
  return (
    <section data-ops-staff style={card}>
      <h2 style={{ ...h2, marginTop: 0 }}>{t("运营人员", "Ops staff")}</h2>
      <p style={note}>{t("按模块分配管理权限：每个人勾选他能管的那几块；「看数据」所有运营人员都有。超级运营 = 全部模块；「运营人员管理」和超级运营只有超级运营能给。", "Assign admin rights by module: check the parts each person can manage; everyone in ops can view data. Super ops = all modules; only super ops can grant “Ops staff management” and super ops.")}</p>
      <div style={{ overflowX: "auto" }}>
        <table style={{ borderCollapse: "collapse", fontSize: 13, width: "100%" }}>
          <thead>
            <tr style={{ textAlign: "left", color: "var(--ink-3)" }}>
              <th>{t("人", "People")}</th>
              {modules.map((m) => <th key={m.id} title={m.desc} style={{ fontWeight: 500, padding: "0 4px" }}>{m.name}</th>)}
              <th />
            </tr>
          </thead>
          <tbody>
            {data.operators.map((o) => {
              const oEmail = String(o.email);
              const self = oEmail === me.user.email;
              const isSuper = o.super === true;
              const bootstrap = o.bootstrap === true;
              const mods = Array.isArray(o.modules) ? (o.modules as string[]) : [];
              const editable = canManage && !bootstrap && !isSuper && !self;
              return (
                <tr key={oEmail} data-operator={oEmail} style={{ borderTop: "1px solid var(--line)" }}>
                  <td style={{ padding: "4px 0" }}>
                    {String(o.name || localPart(oEmail))} {self && <Tag tone="blue">{t("我", "Me")}</Tag>}
                    <div style={{ color: "var(--ink-3)" }}>{oEmail}{bootstrap && t(" · 服务器配置（PLATFORM_OWNERS）", " · Server config (PLATFORM_OWNERS)")}</div>
                  </td>
                  {isSuper ? (
                    <td colSpan={modules.length}><Tag tone="violet">{t("超级运营 · 全部", "Super ops · All")}</Tag></td>
                  ) : modules.map((m) => (
                    <td key={m.id} style={{ textAlign: "center" }}>
                      <input
                        type="checkbox"
                        aria-label={`${oEmail} ${m.name}`}
                        checked={mods.includes(m.id)}
                        disabled={!editable || saving || (m.id === "operators" && !owner)}
                        onChange={(e) => void set({ email: oEmail, modules: e.target.checked ? [...mods, m.id] : mods.filter((x) => x !== m.id) }, t("已保存", "Saved"))}
                      />
                    </td>
                  ))}
                  <td style={{ whiteSpace: "nowrap" }}>
                    {editable && owner && <Button size="sm" onClick={() => void set({ email: oEmail, super: true }, t("已设为超级运营", "Made super ops"))}>{t("设为超级", "Make super")}</Button>}
                    {/* Taking super away is a change of super, so the server hears super: false with the modules kept. */}
                    {owner && isSuper && !bootstrap && !self && <Button size="sm" onClick={() => void set({ email: oEmail, super: false, modules: mods.filter((x) => x !== "operators") }, t("已取消超级运营", "Super ops removed"))}>{t("取消超级", "Remove super")}</Button>}
                    {canManage && !bootstrap && !self && (!isSuper || owner) && <Button size="sm" kind="danger" onClick={() => void set({ email: oEmail, role: null }, t("已移除", "Removed"))}>{t("移除", "Remove")}</Button>}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      {canManage && (
        <div style={{ marginTop: 10 }}>
          <div style={{ display: "flex", gap: 8 }}>
            <input aria-label={t("运营人员邮箱", "Ops staff email")} placeholder="ops@example.com" value={email} onChange={(e) => setEmail(e.target.value)} style={fieldStyle} />
            <Button disabled={!EMAIL_SHAPE.test(email.trim()) || saving} onClick={() => void set({ email: email.trim(), modules: ["read"] }, t("已添加", "Added")).then((ok) => ok && setEmail(""))}>{t("添加", "Add")}</Button>
          </div>
          <p style={note}>{t("对方需要先用这个邮箱在平台登录过一次；添加后默认只能看数据，再在上面勾选他能管的模块", "They need to have signed in to the platform with this email once; after adding they can only view data by default — then check the modules they can manage above")}</p>
        </div>
      )}
    </section>
  );
}
