// Meeting links as a route ("#/meet/…", consumed once) and as links clicked in the page.
import { parseMeetingLink, type CallKind } from "../core/CallCodec";
import { DEFAULT_HOMESERVER } from "../core/index";
import { t } from "../shell/i18n";

export type AskJoin = (title: string, body?: string) => Promise<boolean>;
type Open = (link: { lkRoomId: string; callId: string; via?: string; kind: CallKind }) => Promise<void>;

const openLink: Open = async (link) => (await import("./meetingFeatures")).openMeetingLink(link);

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return "";
  }
}

export function takeRouteLink(ask: AskJoin, open: Open = openLink): void {
  const link = parseMeetingLink(location.hash);
  if (!link) return;
  // Replace the entry so that going back does not ask again.
  history.replaceState(history.state, "", `${location.pathname}${location.search}#/chat`);
  window.dispatchEvent(new HashChangeEvent("hashchange"));
  void ask(t("要加入这个会议吗？", "Join this meeting?"), t("将以语音方式加入（摄像头关闭），入会后可再打开。", "You’ll join with audio only (camera off); you can turn it on after joining.")).then((yes) => {
    if (yes) void open({ ...link, kind: "voice" });
  });
}

// A link clicked in the page joins at once: the click was the consent.
export function linkClickHandler(open: Open = openLink): (e: MouseEvent) => void {
  return (e) => {
    const anchor = (e.target as Element | null)?.closest?.("a[href]");
    const href = anchor?.getAttribute("href");
    if (!href) return;
    let url: URL;
    try {
      url = new URL(href, location.href);
    } catch {
      return;
    }
    if (url.origin !== location.origin && url.origin !== originOf(DEFAULT_HOMESERVER)) return;
    const link = parseMeetingLink(url.href);
    if (!link) return;
    e.preventDefault();
    e.stopPropagation();
    void open(link);
  };
}

export function installMeetingLinks(ask: AskJoin): () => void {
  const onHash = () => takeRouteLink(ask);
  const onClick = linkClickHandler();
  onHash();
  window.addEventListener("hashchange", onHash);
  document.addEventListener("click", onClick, true);
  return () => {
    window.removeEventListener("hashchange", onHash);
    document.removeEventListener("click", onClick, true);
  };
}
