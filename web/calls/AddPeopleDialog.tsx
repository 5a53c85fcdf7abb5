// Choosing colleagues to bring into the running call; in a direct call this makes it a meeting.
import { useState } from "react";
import { isBot, type PersonEntry } from "../core/people";
import { DialogFrame, PersonCheckRow, useDirectory } from "../shell/dialogs";
import { t } from "../shell/i18n";
import { Button, fieldStyle } from "../shell/ui";
import type { ActiveCall } from "./callStore";

/** The people who may still be added: not in the call, no bots, the query in the name or the user id. */
export function addablePeople(people: PersonEntry[], inCall: ReadonlySet<string>, query: string): PersonEntry[] {
  const q = query.trim().toLowerCase();
  return people.filter((p) => !inCall.has(p.userId) && !isBot(p.userId) && (!q || p.name.toLowerCase().includes(q) || p.userId.toLowerCase().includes(q)));
}

export function AddPeopleDialog({ call, inCall, invite, onClose }: { call: ActiveCall; inCall: ReadonlySet<string>; invite: (users: string[]) => Promise<void>; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const people = useDirectory(query);
  const [picked, setPicked] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const title = call.mode === "direct" ? t("添加成员（将转为多人会议）", "Add people (switches to a group meeting)") : t("添加成员", "Add people");
  const rows = people ? addablePeople(people, inCall, query) : [];
  const toggle = (id: string) => setPicked((list) => (list.includes(id) ? list.filter((v) => v !== id) : [...list, id]));
  const send = () => {
    setBusy(true);
    // The invite reports its own outcome as a toast; the dialog has done its part either way.
    void invite(picked).finally(onClose);
  };
  return (
    <DialogFrame onClose={onClose} label={title}>
      <div style={{ fontSize: 16, fontWeight: 600, padding: "20px 20px 8px" }}>{title}</div>
      <div style={{ padding: "0 20px 8px" }}>
        <input value={query} autoFocus placeholder={t("搜索同事", "Search colleagues")} onChange={(e) => setQuery(e.target.value)} style={{ ...fieldStyle, width: "100%" }} />
      </div>
      <div data-add-people="" className="thin-scroll" style={{ flex: 1, minHeight: 120, overflowY: "auto", padding: "0 8px" }}>
        {people === null || rows.length === 0 ? (
          <div style={{ padding: 24, textAlign: "center", color: "var(--ink-3)", fontSize: 13 }}>{people === null ? t("读取通讯录…", "Loading contacts…") : t("没有可添加的人", "No one to add")}</div>
        ) : (
          rows.map((p) => <PersonCheckRow key={p.userId} person={p} on={picked.includes(p.userId)} onToggle={() => toggle(p.userId)} />)
        )}
      </div>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, padding: "12px 20px 16px" }}>
        <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
        <Button kind="primary" disabled={picked.length === 0 || busy} onClick={send}>
          {busy ? t("邀请中…", "Inviting…") : picked.length > 0 ? t("邀请（{n}）", "Invite ({n})", { n: picked.length }) : t("邀请", "Invite")}
        </Button>
      </div>
    </DialogFrame>
  );
}
