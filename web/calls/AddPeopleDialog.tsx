// Choosing colleagues to bring into the running call; in a direct call this makes it a meeting.
import { useState } from "react";
import { isBot, type PersonEntry } from "../core/people";
import { DialogFrame, PersonCheckRow, useDirectory } from "../shell/dialogs";
import { Button, fieldStyle } from "../shell/ui";
import { addableOf, useAddPeople } from "./addPeople";
import type { ActiveCall } from "./callStore";

/** The people who may still be added: not in the call, no bots, the query in the name or the user id. */
export const addablePeople = (people: PersonEntry[], inCall: ReadonlySet<string>, query: string) => addableOf(people, inCall, query, isBot);

export function AddPeopleDialog({ call, inCall, invite, onClose }: { call: ActiveCall; inCall: ReadonlySet<string>; invite: (users: string[]) => Promise<void>; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const people = useDirectory(query);
  const rows = people ? addablePeople(people, inCall, query) : [];
  const pick = useAddPeople({ direct: call.mode === "direct", rows, loading: people === null, invite, onClose });
  return (
    <DialogFrame onClose={onClose} label={pick.title}>
      <div style={{ fontSize: 16, fontWeight: 600, padding: "20px 20px 8px" }}>{pick.title}</div>
      <div style={{ padding: "0 20px 8px" }}>
        <input value={query} autoFocus placeholder={pick.placeholder} onChange={(e) => setQuery(e.target.value)} style={{ ...fieldStyle, width: "100%" }} />
      </div>
      <div data-add-people="" className="thin-scroll" style={{ flex: 1, minHeight: 120, overflowY: "auto", padding: "0 8px" }}>
        {pick.empty ? (
          <div style={{ padding: 24, textAlign: "center", color: "var(--ink-3)", fontSize: 13 }}>{pick.empty}</div>
        ) : (
          rows.map((p) => <PersonCheckRow key={p.userId} person={p} on={pick.picked.includes(p.userId)} onToggle={() => pick.toggle(p.userId)} />)
        )}
      </div>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, padding: "12px 20px 16px" }}>
        <Button onClick={onClose}>{pick.cancelLabel}</Button>
        <Button kind="primary" disabled={pick.picked.length === 0 || pick.busy} onClick={pick.send}>
          {pick.inviteLabel}
        </Button>
      </div>
    </DialogFrame>
  );
}
