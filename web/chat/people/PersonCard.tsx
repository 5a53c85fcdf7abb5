// The person card: a small profile opened from avatars anywhere (`openPersonCard`). One card at a
// time, placed beside the pointer, centred without a position, a bottom sheet on phones.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { fetchProfile, presenceOf, serverPart, userName, userTimezone } from "../../core/people";
import { myId } from "../../core/sessions";
import { t } from "../../shell/i18n";
import { Avatar, Button, useClientVersion, useIsMobile, useMobileBack, useNow } from "../../shell/ui";
import { getPersonDetail, localTimeInfo, onPersonCard, openDeptInContacts, openPersonCard, presenceText, type PersonDetail } from "./DirectoryClient";
import "../chat.css";

export const CARD_WIDTH = 320;
export const LOCAL_TIME_MS = 15_000;
const MARGIN = 8;

export interface PersonCardHostProps {
  onMessage: (userId: string) => void;
  onEditMe: () => void;
}

interface Request {
  userId: string;
  at: { x: number; y: number } | null;
  n: number;
}

export function PersonCardHost({ onMessage, onEditMe }: PersonCardHostProps) {
  const [request, setRequest] = useState<Request | null>(null);
  useEffect(() => {
    let n = 0;
    return onPersonCard((userId, at) => setRequest({ userId, at, n: ++n }));
  }, []);
  if (!request) return null;
  const close = () => setRequest(null);
  return (
    <PersonCard
      key={request.n}
      userId={request.userId}
      at={request.at}
      onClose={close}
      onMessage={() => {
        close();
        onMessage(request.userId);
      }}
      onEditMe={() => {
        close();
        onEditMe();
      }}
    />
  );
}

export default PersonCardHost;

/** Where the card goes: beside the pointer, never closer than 8 px to the window's edges. */
export function cardPlacement(at: { x: number; y: number }, size: { w: number; h: number }, win: { w: number; h: number }): { left: number; top: number } {
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));
  return { left: clamp(at.x + 12, MARGIN, win.w - size.w - MARGIN), top: clamp(at.y - 40, MARGIN, win.h - size.h - MARGIN) };
}

/** A telephone address keeps only the digits and "+". */
export const telHref = (phone: string) => "tel:" + phone.replace(/[^\d+]/g, "");
export const mailHref = (email: string) => "mailto:" + encodeURIComponent(email);

function ownId(): string {
  try {
    return myId();
  } catch {
    return "";
  }
}

interface CardProps {
  userId: string;
  at: { x: number; y: number } | null;
  onClose: () => void;
  onMessage: () => void;
  onEditMe: () => void;
}

export function PersonCard({ userId, at, onClose, onMessage, onEditMe }: CardProps) {
  useClientVersion();
  const mobile = useIsMobile();
  const now = useNow(LOCAL_TIME_MS);
  const me = ownId();
  const mine = userId === me;
  const [detail, setDetail] = useState<PersonDetail | null>(null);
  const card = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  useEffect(() => {
    void fetchProfile(userId, true).catch(() => undefined);
    if (!me || serverPart(userId) !== serverPart(me)) return;
    let live = true;
    void getPersonDetail(userId).then((d) => live && setDetail(d));
    return () => {
      live = false;
    };
  }, [userId, me]);

  // eslint-disable-next-line react-hooks/exhaustive-deps -- placed again after every render; the comparison keeps it from looping
  useLayoutEffect(() => {
    if (!at || mobile || !card.current) return;
    const next = cardPlacement(at, { w: card.current.offsetWidth, h: card.current.offsetHeight }, { w: window.innerWidth, h: window.innerHeight });
    if (!place || next.left !== place.left || next.top !== place.top) setPlace(next);
  });

  const latest = useRef({ onClose, onMessage, mine });
  latest.current = { onClose, onMessage, mine };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") latest.current.onClose();
      else if (e.key === "Enter" && !latest.current.mine && !e.isComposing) {
        e.preventDefault();
        latest.current.onMessage();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  useMobileBack(onClose);

  let presence = { state: "unknown" } as { state: string; lastActiveAgo?: number };
  try {
    presence = presenceOf(userId);
  } catch {
    // no client yet
  }
  const name = safeName(userId);
  const zone = userTimezone(userId);
  const local = zone ? localTimeInfo(zone, now, userTimezone(me)) : null;
  const dot = presence.state === "online" ? "#22c55e" : presence.state === "unavailable" ? "#f59e0b" : "#9ca3af";

  const body = (
    <div ref={card} role="dialog" aria-label={name} data-person-card={userId}
      className="person-card" style={{ width: mobile ? "100%" : CARD_WIDTH, borderRadius: mobile ? "12px 12px 0 0" : 12, maxHeight: mobile ? "80vh" : undefined, ...(at && !mobile ? { position: "fixed", left: place?.left ?? at.x + 12, top: place?.top ?? at.y - 40, visibility: place ? "visible" : "hidden" } : {}) }}
      onPointerDown={(e) => e.stopPropagation()}>
      <div style={{ display: "flex", gap: 12, alignItems: "center", marginBottom: 12 }}>
        <Avatar id={userId} name={name} size={64} presence />
        <div style={{ minWidth: 0 }}>
          <div style={{ fontSize: 17, fontWeight: 600, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
            {name}
            {mine && <span style={{ fontWeight: 400, color: "var(--ink-3)" }}>{t("（我）", " (me)")}</span>}
          </div>
          <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12, color: "var(--ink-3)" }}>
            <span style={{ width: 8, height: 8, borderRadius: "50%", background: dot }} />
            {presenceText(presence)}
          </div>
        </div>
      </div>
      <dl style={{ display: "grid", gridTemplateColumns: "auto 1fr", gap: "6px 12px", margin: "0 0 14px", fontSize: 13 }}>
        <Field label={t("账号", "Username")}>{userId}</Field>
        {detail && <DetailRows detail={detail} onClose={onClose} />}
        {local && (
          <Field label={t("当地时间", "Local time")}>
            <span data-local-time>
              {local.time} · {local.diff}
              {local.offHours && t(" · 非工作时间", " · Outside work hours")}
            </span>
          </Field>
        )}
      </dl>
      {mine ? (
        <Button style={{ width: "100%" }} onClick={onEditMe}>{t("编辑个人资料", "Edit profile")}</Button>
      ) : (
        <Button kind="primary" autoFocus style={{ width: "100%" }} onClick={onMessage}>{t("发消息", "Message")}</Button>
      )}
    </div>
  );

  const layer: CSSProperties = { position: "fixed", inset: 0, zIndex: 70 };
  if (mobile) return <div onPointerDown={onClose} style={{ ...layer, background: "rgba(0,0,0,.3)", display: "flex", alignItems: "flex-end" }}>{body}</div>;
  if (!at) return <div onPointerDown={onClose} style={{ ...layer, background: "rgba(0,0,0,.3)", display: "grid", placeItems: "center" }}>{body}</div>;
  return <div onPointerDown={onClose} style={layer}>{body}</div>;
}

function safeName(userId: string): string {
  try {
    return userName(userId);
  } catch {
    return userId;
  }
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <dt style={{ color: "var(--ink-3)", whiteSpace: "nowrap" }}>{label}</dt>
      <dd style={{ margin: 0, minWidth: 0, overflowWrap: "anywhere" }}>{children}</dd>
    </>
  );
}

const linkStyle: CSSProperties = { border: "none", background: "none", padding: 0, color: "var(--brand)", cursor: "pointer", font: "inherit", textAlign: "left" };

function DetailRows({ detail, onClose }: { detail: PersonDetail; onClose: () => void }) {
  const depts = detail.depts ?? [];
  const manager = detail.manager;
  const reports = detail.reports?.length ?? 0;
  return (
    <>
      {detail.status === "disabled" && <Field label={t("状态", "Status")}><span style={{ color: "var(--danger)" }}>{t("已停用", "Deactivated")}</span></Field>}
      {detail.title && <Field label={t("职位", "Title")}>{detail.title}</Field>}
      {depts.length > 0 && (
        <Field label={t("部门", "Department")}>
          {depts.map((d) => (
            <div key={d.id}>
              <button type="button" title={t("在通讯录中查看这个部门", "View this department in Contacts")} style={linkStyle}
                onClick={() => {
                  onClose();
                  openDeptInContacts(d.id);
                }}>
                {d.path.map((p) => p.name).join(" / ")}
              </button>
              {d.primary && depts.length > 1 && t("（主）", " (primary)")}
            </div>
          ))}
        </Field>
      )}
      {manager && (
        <Field label={t("直属上级", "Manager")}>
          <button type="button" title={t("查看上级资料", "View manager’s profile")} style={linkStyle}
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              openPersonCard(manager.user_id, { x: r.left, y: r.top });
            }}>
            {manager.name || manager.user_id}
            {manager.title && ` · ${manager.title}`}
          </button>
        </Field>
      )}
      {(detail.leads?.length ?? 0) > 0 && <Field label={t("负责", "Leads")}>{detail.leads!.map((l) => l.path.split("/").at(-1)).join("、")}</Field>}
      {reports > 0 && <Field label={t("下属", "Direct reports")}>{t("{n} 人", "{n} members", { n: reports })}</Field>}
      {detail.employee_no && <Field label={t("工号", "Employee ID")}>{detail.employee_no}</Field>}
      {detail.phone && <Field label={t("手机号", "Phone")}><a href={telHref(detail.phone)} style={{ color: "var(--brand)" }}>{detail.phone}</a></Field>}
      {detail.email && <Field label={t("邮箱", "Email")}><a href={mailHref(detail.email)} style={{ color: "var(--brand)" }}>{detail.email}</a></Field>}
      {detail.location && <Field label={t("工作地点", "Work location")}>{detail.location}</Field>}
    </>
  );
}
