// "Connect a new AI": the address to enter, step-by-step guides per AI client, and OAuth clients
// for platforms without MCP. Everything here is shown for copying; nothing is called.
import { useEffect, useState, type ReactNode } from "react";
import { BRAND, currentSession } from "../core/index";
import { cloudConfig } from "../onboarding/cloud";
import { copyText } from "../onboarding/FormAtoms";
import { t } from "../shell/i18n";
import { Button, fieldStyle } from "../shell/ui";
import { createAiOAuthClient } from "./AiGatewayApi";
import { agentOpenApiUrl, mcpUrl } from "./aiPolicy";
import { callbackError, connectorName, json, mcpAddress, shellSafe } from "./connectAddress";
import "./ai.css";

export const AI_CONNECT_TABS: Array<{ id: string; label: () => string }> = [
  { id: "claude", label: () => "Claude" },
  { id: "chatgpt", label: () => "ChatGPT" },
  { id: "cursor", label: () => "Cursor" },
  { id: "claude-code", label: () => "Claude Code" },
  { id: "generic", label: () => t("其他 MCP 客户端", "Other MCP clients") },
  { id: "cn", label: () => t("国产模型", "Chinese models") },
  { id: "openapi", label: () => t("GPT Actions / 扣子", "GPT Actions / Coze") },
];

const TAB_KEY = "dovrask.aiConnectTab";

function storedTab(): string {
  try {
    return localStorage.getItem(TAB_KEY) ?? "claude";
  } catch {
    return "claude";
  }
}

type Toast = (text: string) => void;

function copy(text: string, onToast: Toast): void {
  copyText(text).then(
    () => onToast(t("已复制", "Copied")),
    () => onToast(t("复制失败，请手动选择复制", "Copy failed. Select and copy manually")),
  );
}

const code = { fontFamily: "ui-monospace, monospace", fontSize: 12, wordBreak: "break-all" } as const;

function CopyRow({ value, onToast, large }: { value: string; onToast: Toast; large?: boolean }) {
  return (
    <div style={{ display: "flex", gap: 8, alignItems: "center", padding: large ? "10px 12px" : "6px 10px", background: "var(--panel)", borderRadius: 8 }}>
      <code data-copy-value="" style={{ ...code, flex: 1, fontSize: large ? 14 : 12 }}>
        {value}
      </code>
      <Button size="sm" onClick={() => copy(value, onToast)}>
        {t("复制", "Copy")}
      </Button>
    </div>
  );
}

function Snippet({ text, onToast }: { text: string; onToast: Toast }) {
  return (
    <div style={{ position: "relative", background: "var(--panel)", borderRadius: 8, padding: "8px 10px" }}>
      <pre data-snippet="" style={{ ...code, margin: 0, whiteSpace: "pre-wrap", paddingRight: 56 }}>
        {text}
      </pre>
      <span style={{ position: "absolute", top: 6, right: 6 }}>
        <Button size="sm" onClick={() => copy(text, onToast)}>
          {t("复制", "Copy")}
        </Button>
      </span>
    </div>
  );
}

// A command with an address that a shell could read differently is not offered at all.
function Command({ text, address, onToast }: { text: string; address: string; onToast: Toast }) {
  if (!shellSafe(address)) return <div className="ai-error">{t("这个地址含有特殊字符，不能放进命令行；请按「其他 MCP 客户端」手动填写。", "This address contains special characters and can’t go into a command; enter it by hand as under “Other MCP clients”.")}</div>;
  return <Snippet text={text} onToast={onToast} />;
}

const B = ({ children }: { children: ReactNode }) => <b>{children}</b>;
const Note = ({ children }: { children: ReactNode }) => <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 6 }}>{children}</div>;
const Steps = ({ children }: { children: ReactNode }) => <ol className="connect-guides-steps">{children}</ol>;

function Guide({ tab, address, name, onToast }: { tab: string; address: string; name: string; onToast: Toast }) {
  const brand = BRAND;
  switch (tab) {
    case "claude":
      return (
        <>
          <Steps>
            <li>
              {t("打开 Claude（网页、桌面都行）→", "Open Claude (web or desktop) →")} <B>{t("设置 → 连接器", "Settings → Connectors")}</B> → <B>{t("添加自定义连接器", "Add custom connector")}</B>
            </li>
            <li>
              {t("名称填「{brand}」，地址粘贴上面的地址 →", "Name it “{brand}”, paste the address above →", { brand })} <B>{t("添加", "Add")}</B>
            </li>
            <li>
              {t("点", "Click")} <B>{t("连接", "Connect")}</B>
              {t("，在弹出的页面登录并勾选权限 →", ", sign in on the page that opens and check permissions →")} <B>{t("授权", "Authorize")}</B>
            </li>
          </Steps>
          <Note>{t("手机上的 Claude 会自动用你在网页/桌面添加的连接器。Team / Enterprise 套餐要管理员先在组织设置里添加，员工再点连接。", "Claude on your phone automatically uses connectors added on web/desktop. On Team / Enterprise plans, an admin adds it in organization settings first, then employees click Connect.")}</Note>
        </>
      );
    case "chatgpt":
      return (
        <>
          <Steps>
            <li>
              {"ChatGPT → "}
              <B>{t("设置 → 应用与连接器 → 高级", "Settings → Apps and connectors → Advanced")}</B> {t("→ 打开", "→ turn on")} <B>{t("开发者模式", "Developer mode")}</B>
            </li>
            <li>
              <B>{t("创建", "Create")}</B>
              {t("（添加 MCP 服务器）：名称「{brand}」，地址粘贴上面的地址，认证选", " (add MCP server): name “{brand}”, paste the address above, choose authentication", { brand })} <B>OAuth</B>
              {t("（Client ID / Secret 留空）", " (leave Client ID / Secret empty)")}
            </li>
            <li>{t("按提示在浏览器登录并勾选权限，回到 ChatGPT 在对话里启用它", "Sign in in the browser as prompted and check permissions, then enable it in a ChatGPT conversation")}</li>
          </Steps>
          <Note>{t("菜单名称和可用套餐随 ChatGPT 版本变化；开发者模式下写操作 ChatGPT 自己也会再弹确认。", "Menu names and available plans vary by ChatGPT version; in developer mode, ChatGPT also confirms write actions itself.")}</Note>
        </>
      );
    case "cursor":
      return (
        <>
          <Steps>
            <li>
              {t("在项目里新建或打开", "Create or open in your project")} <code style={code}>.cursor/mcp.json</code> {t("（全局用", "(globally use")} <code style={code}>~/.cursor/mcp.json</code>
              {t("），加入：", "), and add:")}
              <Snippet text={json({ mcpServers: { [name]: { url: address } } })} onToast={onToast} />
            </li>
            <li>
              {"Cursor "}
              <B>{t("设置 → MCP", "Settings → MCP")}</B> → {t("在「{name}」旁点", "next to “{name}” click", { name })} <B>Login</B>
              {t("，浏览器里登录并勾选权限", ", then sign in in the browser and check permissions")}
            </li>
          </Steps>
          <Note>{t("Cursor 同时挂多个 MCP 时工具总数有上限（约 40 个），授权时只勾需要的分组。", "Cursor limits the total number of tools when several MCP servers are connected (about 40), so only check the groups you need when authorizing.")}</Note>
        </>
      );
    case "claude-code":
      return (
        <>
          <Steps>
            <li>
              {t("在终端运行：", "Run in a terminal:")}
              <Command text={`claude mcp add --transport http ${name} ${address}`} address={address} onToast={onToast} />
            </li>
            <li>
              {t("打开 Claude Code，输入", "Open Claude Code, type")} <code style={code}>/mcp</code> → {t("选「{name}」→", "choose “{name}” →", { name })} <B>Authenticate</B>
              {t("，浏览器里登录并勾选权限", ", then sign in in the browser and check permissions")}
            </li>
          </Steps>
          <Note>
            {t("加", "Add")} <code style={code}>--scope user</code> {t("可让所有项目都能用。", "to make it available in every project.")}
          </Note>
        </>
      );
    case "generic":
      return (
        <div style={{ display: "flex", flexDirection: "column", gap: 6, fontSize: 13 }}>
          <div>{t("任何支持「远程 MCP」的客户端都按这三项填：", "Any client that supports “remote MCP” uses these three settings:")}</div>
          <ul style={{ margin: 0, paddingLeft: 20 }}>
            <li>
              {t("类型：", "Type:")} <B>Streamable HTTP</B> {t("（也叫 HTTP，不是 SSE / stdio）", "(also called HTTP; not SSE / stdio)")}
            </li>
            <li>{t("地址：上面的地址", "Address: the address above")}</li>
            <li>
              {t("认证：", "Authentication:")} <B>OAuth</B>
              {t("，自动发现，不用填 Client ID 或令牌", ", discovered automatically; no Client ID or token needed")}
            </li>
          </ul>
          <div>
            VS Code + Copilot（<code style={code}>.vscode/mcp.json</code>）：
          </div>
          <Snippet text={json({ servers: { [name]: { type: "http", url: address } } })} onToast={onToast} />
          <div>
            Gemini CLI（<code style={code}>~/.gemini/settings.json</code>
            {t("，然后", ", then")} <code style={code}>/mcp auth {name}</code>）：
          </div>
          <Snippet text={json({ mcpServers: { [name]: { httpUrl: address, oauth: { enabled: true } } } })} onToast={onToast} />
          <div>Kimi CLI：</div>
          <Command text={`kimi mcp add --transport http --auth oauth ${name} ${address}`} address={address} onToast={onToast} />
        </div>
      );
    case "cn":
      return (
        <>
          <div style={{ fontSize: 13, marginBottom: 6 }}>
            {t("DeepSeek、智谱 GLM、Kimi、通义等官方 App 暂时不能加自定义连接，推荐用", "The official DeepSeek, Zhipu GLM, Kimi and Tongyi apps can’t add custom connections yet; we recommend")} <B>Cherry Studio</B>
            {t("（免费桌面客户端）接这些模型：", "(a free desktop client) to connect these models:")}
          </div>
          <Steps>
            <li>
              {"Cherry Studio → "}
              <B>{t("设置 → MCP 服务器 → 添加服务器", "Settings → MCP servers → Add server")}</B>
            </li>
            <li>
              {t("类型选", "Choose type")} <B>{t("可流式传输的 HTTP（streamableHttp）", "Streamable HTTP (streamableHttp)")}</B>
              {t("，名称「{brand}」，URL 粘贴上面的地址 → 保存", ", name “{brand}”, paste the address above as the URL → Save", { brand })}
            </li>
            <li>{t("按提示在浏览器登录并勾选权限", "Sign in in the browser as prompted and check permissions")}</li>
            <li>{t("新对话里选 DeepSeek / GLM / Kimi / 通义模型，在输入框下方的 MCP 开关里启用「{brand}」", "In a new chat, choose a DeepSeek / GLM / Kimi / Tongyi model and enable “{brand}” in the MCP switch below the input box", { brand })}</li>
          </Steps>
          <Note>{t("也可以在 Claude Code、Kimi CLI 里配国产模型，再按对应 Tab 连接。阿里云百炼、扣子从云端连接，需要正式上线的 https 地址。", "You can also set up Chinese models in Claude Code or Kimi CLI and connect via the matching tab. Alibaba Bailian and Coze connect from the cloud and need a live https address.")}</Note>
        </>
      );
    case "openapi":
      return <OpenApiClient onToast={onToast} />;
    default:
      return null;
  }
}

interface OAuthClient {
  client_id: string;
  client_secret: string;
  authorization_url?: string;
  token_url?: string;
  scope?: string;
}

function OpenApiClient({ onToast }: { onToast: Toast }) {
  const [name, setName] = useState("");
  const [callback, setCallback] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // The secret stays in this view's state only: leaving the view loses it.
  const [made, setMade] = useState<OAuthClient | null>(null);
  const generate = () => {
    const url = callback.trim();
    const bad = callbackError(url);
    setError(bad);
    if (bad) return;
    setBusy(true);
    createAiOAuthClient(name.trim() || t("OpenAPI 客户端", "OpenAPI client"), url).then(
      (r) => setMade(r),
      (e: unknown) => {
        setBusy(false);
        onToast(t("失败：{error}", "Failed: {error}", { error: e instanceof Error ? e.message : String(e) }));
      },
    );
  };
  const rows: Array<[string, string | undefined]> = made
    ? [
        ["Client ID", made.client_id],
        ["Client Secret", made.client_secret],
        ["Authorization URL", made.authorization_url],
        ["Token URL", made.token_url],
        ["Scope", made.scope],
      ]
    : [];
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 8, fontSize: 13 }}>
      <div>{t("GPT 自定义 Actions、扣子插件等不支持 MCP 的平台用 OpenAPI（目前只能用本组织地址）：", "Platforms without MCP, like GPT custom Actions and Coze plugins, use OpenAPI (currently only with this organization’s address):")}</div>
      <div>1. {t("导入接口描述（Schema）：", "Import the API description (Schema):")}</div>
      <CopyRow value={agentOpenApiUrl()} onToast={onToast} />
      <div>2. {t("认证选 OAuth，把平台给出的回调地址（Callback URL）填到下面，生成 Client ID / Secret 填回平台：", "Choose OAuth for authentication, enter the platform’s callback URL below, then copy the generated Client ID / Secret back to the platform:")}</div>
      {made ? (
        <div data-oauth-client="" style={{ display: "flex", flexDirection: "column", gap: 6 }}>
          <div style={{ color: "#b45309" }}>{t("Client Secret 只显示这一次，请立即填到平台里。", "The Client Secret is shown only once; enter it in the platform now.")}</div>
          {rows.map(([label, value]) => (
            <div key={label}>
              <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{label}</div>
              <CopyRow value={value ?? ""} onToast={onToast} />
            </div>
          ))}
        </div>
      ) : (
        <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
          <input aria-label={t("名称（如：我的 GPT）", "Name (e.g. My GPT)")} placeholder={t("名称（如：我的 GPT）", "Name (e.g. My GPT)")} value={name} onChange={(e) => setName(e.target.value)} style={fieldStyle} />
          <input aria-label={t("平台给出的回调地址（https://…）", "Callback URL from the platform (https://…)")} placeholder={t("平台给出的回调地址（https://…）", "Callback URL from the platform (https://…)")} value={callback} onChange={(e) => setCallback(e.target.value)} style={fieldStyle} />
          {error && (
            <div role="alert" style={{ color: "var(--danger)", fontSize: 12 }}>
              {error}
            </div>
          )}
          <div>
            <Button kind="primary" busy={busy} disabled={!callback.trim()} onClick={generate}>
              {t("生成", "Generate")}
            </Button>
          </div>
        </div>
      )}
      <div>3. {t("在平台里点授权，浏览器里登录并勾选权限", "Click Authorize in the platform, then sign in in the browser and check permissions")}</div>
    </div>
  );
}

export function ConnectGuides({ onToast }: { onToast: Toast }) {
  const [unified, setUnified] = useState<string | null | undefined>(undefined);
  const [name, setName] = useState("dovrask");
  const [tab, setTab] = useState(storedTab);
  useEffect(() => {
    let live = true;
    mcpAddress().then(
      (a) => live && setUnified(a),
      () => live && setUnified(null),
    );
    cloudConfig().then(
      (c) => live && setName(connectorName(c)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const choose = (id: string) => {
    setTab(id);
    try {
      localStorage.setItem(TAB_KEY, id);
    } catch {
      // storage blocked: the choice lasts for this view
    }
  };
  const backup = mcpUrl();
  const shown = unified || backup;
  const slug = currentSession()?.org?.slug;
  return (
    <div data-connect-guides="" style={{ padding: 14, borderTop: "1px solid var(--line)", display: "flex", flexDirection: "column", gap: 10 }}>
      <div style={{ fontWeight: 600, fontSize: 14 }}>{t("连接新的 AI", "Connect a new AI")}</div>
      <div className="hint-text">{t("在 AI 里填下面这个地址 → 浏览器里登录 → 勾选它能做什么 → 回到 AI 就能用。所有 AI 都填同一个地址。", "Enter the address below in your AI → sign in in the browser → check what it can do → return to the AI and use it. Every AI uses the same address.")}</div>
      <div style={{ fontSize: 12, color: "var(--ink-2)" }}>{unified ? t("统一接入地址", "Unified address") : t("接入地址", "Address")}</div>
      {unified === undefined ? <div className="hint-text">{t("正在获取统一地址…", "Getting the unified address…")}</div> : <CopyRow value={shown} onToast={onToast} large />}
      {unified && (
        <details style={{ fontSize: 12 }}>
          <summary style={{ cursor: "pointer", color: "var(--ink-2)" }}>{t("属于多个组织 / 统一地址连不上？", "In several organizations / can’t reach the unified address?")}</summary>
          <div style={{ display: "flex", flexDirection: "column", gap: 6, marginTop: 6 }}>
            {slug && (
              <div>
                {t("同一个 AI 再连一个组织：再加一个连接，名称不同，地址用", "To connect the same AI to another organization, add another connection with a different name using")} <code style={code}>{`${unified}/${t("<组织地址前缀>", "<org-address-prefix>")}`}</code>
                {t("；本组织是", "; this organization is")} <code style={code}>{`${unified}/${slug}`}</code>
              </div>
            )}
            <div>{t("只连本组织的备用地址：", "Backup address for this organization only:")}</div>
            <CopyRow value={backup} onToast={onToast} />
          </div>
        </details>
      )}
      {shown.startsWith("http://") && (
        <div style={{ fontSize: 12, color: "#b45309" }}>
          {t("这是本地开发地址：只有本机的 AI 客户端（Claude Code、Cursor、Cherry Studio 等）能连；Claude 网页版、ChatGPT 从云端连，需要正式上线的 https 地址。", "This is a local development address: only AI clients on this computer (Claude Code, Cursor, Cherry Studio, etc.) can connect. Claude on the web and ChatGPT connect from the cloud and need a live https address.")}
        </div>
      )}
      <div role="tablist" aria-label={t("选择你的 AI", "Choose your AI")} style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
        {AI_CONNECT_TABS.map((x) => (
          <button key={x.id} type="button" role="tab" aria-selected={tab === x.id} onClick={() => choose(x.id)} className="connect-guides-tab">
            {x.label()}
          </button>
        ))}
      </div>
      {unified !== undefined && <Guide tab={tab} address={shown} name={name} onToast={onToast} />}
    </div>
  );
}
