// Codes the services send with a Chinese label read in the page's language wherever the client knows them.
import { afterAll, beforeAll, describe, expect, test, vi } from "vitest";
import { ALL_SCOPES, CLIENT_KINDS } from "../../devstack/src/aiControls";
import { RULE_LABELS } from "../../devstack/src/aiService";
import { ASSIST_REFUSALS } from "../../devstack/src/assistRefusals";

const HAN = /[\u3400-\u9fff]/;
let data: typeof import("../ai/aiSettingsData");
let rules: typeof import("../ai/aiRulesData");
let importing: typeof import("../admin/importModel");
let assist: typeof import("../ai/AssistApi");

describe("in German", () => {
  beforeAll(async () => {
    vi.resetModules();
    localStorage.setItem("qevo.lang", "de");
    await (await import("../shell/i18n")).ready;
    data = await import("../ai/aiSettingsData");
    rules = await import("../ai/aiRulesData");
    importing = await import("../admin/importModel");
    assist = await import("../ai/AssistApi");
  }, 60_000);
  afterAll(() => localStorage.removeItem("qevo.lang"));

  test("every scope, client kind and rule the gateway labels in Chinese has the client's own text for the same words", () => {
    const chinese = (table: Record<string, string>) => Object.entries(table).filter(([, label]) => HAN.test(label));
    for (const [code, label] of chinese(ALL_SCOPES)) {
      expect(data.AI_SCOPE_LABELS[code]?.[0].split("｜")[0], code).toBe(label);
      expect(data.scopeLabel(code, label), code).not.toMatch(HAN);
    }
    for (const [kind, label] of chinese(CLIENT_KINDS)) {
      expect(data.AI_CLIENT_KIND_LABELS[kind]?.[0], kind).toBe(label);
      expect(data.clientKindLabel(kind, label), kind).not.toMatch(HAN);
    }
    for (const [rule, label] of chinese(RULE_LABELS)) expect(rules.ruleLabel({ rule, label }), rule).not.toMatch(HAN);
    expect(data.scopeLabel("drive.read", "读网盘")).toBe("Ablage lesen");
    expect(data.clientKindLabel("local", "本机令牌")).toBe("Lokales Token");
  });

  test.each([
    ["a code the client does not know keeps the label sent", () => data.scopeLabel("calendar.read", "读日历"), "读日历"],
    ["a code without a label shows as it is", () => data.scopeLabel("calendar.read"), "calendar.read"],
    ["a rule the client does not know keeps the label sent", () => rules.ruleLabel({ rule: "night_send", label: "深夜发送" }), "深夜发送"],
    ["a flow ask names only its data-flow rules, in the page's words", () => data.flowRuleLabels({ id: "a", ts: 0, decision: "ask", rules: [{ rule: "dm", label: "发给普通同事（单聊）" }, { rule: "flow_leak", label: "越级" }, { rule: "flow_sensitive", label: "敏感" }] }), "Inhalt könnte die Berechtigungen des Empfängers überschreiten (Rechteüberschreitung); KI hat gerade sensible Inhalte gelesen"],
    ["a named client keeps its name", () => data.grantName({ client_name: "My Claude", client_kind: "claude", client_kind_label: "Claude" }), "My Claude"],
    ["a name that is the kind's Chinese label reads as the kind", () => data.grantName({ client_name: "本机令牌", agent_label: "本机令牌", client_kind: "local", client_kind_label: "本机令牌" }), "Lokales Token"],
    ["no name at all reads as the kind", () => data.grantName({ client_kind: "local", client_kind_label: "本机令牌" }), "Lokales Token"],
    ["nothing known reads AI", () => data.grantName({}), "AI"],
    ["a feed entry's action the client knows reads in the page's words", () => data.logActionLabel("send_message", "发消息"), "Nachricht"],
    ["a feed entry's action without a code keeps the label sent", () => data.logActionLabel(undefined, "处理交给 AI 的事"), "处理交给 AI 的事"],
    ["an import column says what its header means", () => importing.columnMeaning({ key: "account", label: "账号", required: true }), "Konto"],
    ["an import column the client does not know adds nothing", () => importing.columnMeaning({ key: "shoe_size", label: "鞋码", required: false }), null],
    ["an import column's hint is the client's own", () => importing.columnHint({ key: "manager", label: "直属上级", required: false, hint: "上级的账号" }), "Konto der Führungskraft"],
    ["an unknown column keeps the hint sent", () => importing.columnHint({ key: "shoe_size", label: "鞋码", required: false, hint: "欧码" }), "欧码"],
  ])("%s", (_what, shown, expected) => {
    expect(shown()).toBe(expected);
  });

  test("every refusal the assistant names by a reason is worded by the client", () => {
    for (const [reason, message] of Object.entries(ASSIST_REFUSALS)) {
      expect(assist.ASSIST_REASON_TEXTS[reason]?.[0], reason).toBe(message);
      const shown = assist.assistErrorText(new assist.AssistError(message, "M_UNKNOWN", 400, reason));
      expect(shown, reason).not.toMatch(HAN);
    }
    expect(assist.assistErrorText(new assist.AssistError("语音超过 5 分钟，不能转文字", "M_TOO_LARGE", 413, "too_long"))).toBe("KI ist gerade nicht verfügbar: Sprachnachrichten über 5 Minuten können nicht umgewandelt werden");
    expect(assist.assistErrorText(new assist.AssistError("出错", "M_UNKNOWN", 500))).toBe("KI ist gerade nicht verfügbar: 出错");
    // The service's own refusals keep its text.
    expect(assist.assistErrorText(new assist.AssistError("本月 AI 额度已用完", "DOVRASK_ASSIST_QUOTA", 429, "too_long"))).toBe("本月 AI 额度已用完");
  });

  test("the import template keeps the headers the file must carry and explains them in the page's language", () => {
    const columns = [
      { key: "account", label: "账号", required: true, hint: "用户名" },
      { key: "shoe_size", label: "鞋码", required: false, hint: "欧码" },
    ];
    const [members, guide] = importing.templateSheets(columns);
    expect(members!.rows[0]).toEqual(["账号*", "鞋码"]);
    expect(guide!.rows.slice(1, 3)).toEqual([
      ["账号 (Konto) (Pflichtfeld)", expect.stringMatching(/^Benutzername oder vollständiges Konto/)],
      ["鞋码", "欧码"],
    ]);
  });
});
