// The add-people dialog's choosing, apart from how a surface draws it: who may still be added,
// the choice, and the invite that closes the dialog once it is done.
import { useState } from "react";
import type { PersonEntry } from "../core/people";
import { t } from "../shell/i18n";

/** The people who may still be added: not in the call, not `skip`ped, the query in the name or the user id. */
export function addableOf(people: PersonEntry[], inCall: ReadonlySet<string>, query: string, skip: (userId: string) => boolean = () => false): PersonEntry[] {
  const q = query.trim().toLowerCase();
  return people.filter((p) => !inCall.has(p.userId) && !skip(p.userId) && (!q || p.name.toLowerCase().includes(q) || p.userId.toLowerCase().includes(q)));
}

/** The dialog's state and texts; `rows` are the people shown for the query. */
export function useAddPeople({ direct, rows, loading, invite, onClose }: { direct: boolean; rows: PersonEntry[]; loading: boolean; invite: (users: string[]) => Promise<void>; onClose: () => void }) {
  const [picked, setPicked] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  return {
    title: direct ? t("添加成员（将转为多人会议）", "Add people (switches to a group meeting)") : t("添加成员", "Add people"),
    placeholder: t("搜索同事", "Search colleagues"),
    empty: loading ? t("读取通讯录…", "Loading contacts…") : rows.length === 0 ? t("没有可添加的人", "No one to add") : null,
    picked,
    toggle: (id: string) => setPicked((list) => (list.includes(id) ? list.filter((v) => v !== id) : [...list, id])),
    busy,
    cancelLabel: t("取消", "Cancel"),
    inviteLabel: busy ? t("邀请中…", "Inviting…") : picked.length > 0 ? t("邀请（{n}）", "Invite ({n})", { n: picked.length }) : t("邀请", "Invite"),
    send: () => {
      setBusy(true);
      // The invite reports its own outcome as a toast; the dialog has done its part either way.
      void invite(picked).finally(onClose);
    },
  };
}
