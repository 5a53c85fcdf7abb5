// Avatars with their pictures and presence, people's chips and stacks, and the organisation's people.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { t } from "./i18n";
import { directory, presenceOf, searchPeople, profileVersion, subscribeProfile, userAvatar, type PersonEntry } from "../core/people";
import { getClient, myId } from "../core/sessions";
import { serverPart } from "../core/userIds";
import { AvatarFace, AvatarFrame, avatarBox } from "./avatarFace";
import { plainButton } from "./uiControls";
import { useMediaUrl } from "./uiHooks";
import { displayName } from "./uiText";

const failedImages = new Set<string>();

// Without a signed-in client (an account being switched or signed out) an avatar falls back to initials.
function avatarMxc(id: string, mxc?: string): string | undefined {
  if (mxc) return mxc;
  try {
    if (id.startsWith("@")) return userAvatar(id);
    if (id.startsWith("!")) return getClient().getRoom(id)?.getMxcAvatarUrl() ?? undefined;
  } catch {
    return undefined;
  }
  return undefined;
}

function presenceState(id: string): string {
  try {
    return presenceOf(id).state;
  } catch {
    return "unknown";
  }
}

export interface AvatarProps {
  id: string;
  name: string;
  size?: number;
  group?: boolean;
  mxc?: string;
  presence?: boolean;
}

// An avatar redraws when its own user's (or room's) picture or presence changes, never for others'.
function useProfileVersion(id: string): number {
  const watch = useCallback((listener: () => void) => subscribeProfile(id, listener), [id]);
  return useSyncExternalStore(watch, () => profileVersion(id));
}

export function Avatar({ id, name, size = 40, group = false, mxc, presence = false }: AvatarProps) {
  useProfileVersion(id);
  const source = avatarMxc(id, mxc);
  const url = useMediaUrl(source && !failedImages.has(source) ? source : undefined, size > 48 ? 192 : 96);
  const [, setFailed] = useState(0);
  const state = presence && id.startsWith("@") ? presenceState(id) : "";
  const dot = Math.max(8, size * 0.26);
  return (
    <AvatarFrame size={size}>
      {url && source && !failedImages.has(source) ? (
        <img
          src={url}
          alt=""
          style={{ ...avatarBox(size, group), objectFit: "cover" }}
          onError={() => {
            failedImages.add(source);
            setFailed((n) => n + 1);
          }}
        />
      ) : (
        <AvatarFace id={id} name={name} size={size} group={group} />
      )}
      {(state === "online" || state === "unavailable") && (
        <span
          title={state === "online" ? t("在线", "Online") : t("离开", "Away")}
          style={{
            position: "absolute",
            right: 0,
            bottom: 0,
            width: dot,
            height: dot,
            borderRadius: "50%",
            background: state === "online" ? "#22c55e" : "#f59e0b",
            boxShadow: "0 0 0 2px var(--surface)",
          }}
        />
      )}
    </AvatarFrame>
  );
}

export function PersonChip({ id, name, onRemove }: { id: string; name: string; onRemove?: () => void }) {
  return (
    <span style={{ display: "inline-flex", alignItems: "center", gap: 4, padding: "2px 8px 2px 2px", borderRadius: 999, background: "var(--panel)", fontSize: 13, maxWidth: 200 }}>
      <Avatar id={id} name={name} size={20} />
      <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{name}</span>
      {onRemove && (
        <button type="button" onClick={onRemove} aria-label={t("移除{name}", "Remove {name}", { name })} style={plainButton}>
          ×
        </button>
      )}
    </span>
  );
}

export function AvatarStack({ ids, names, max = 4, size = 22 }: { ids: string[]; names?: Record<string, string>; max?: number; size?: number }) {
  const shown = ids.slice(0, max);
  return (
    <span style={{ display: "inline-flex", alignItems: "center" }}>
      {shown.map((id, i) => {
        const name = displayName(id, names);
        return (
          <span key={id} title={name} style={{ marginLeft: i ? -6 : 0, borderRadius: "50%", boxShadow: "0 0 0 1.5px var(--surface)", display: "inline-flex" }}>
            <Avatar id={id} name={name} size={size} />
          </span>
        );
      })}
      {ids.length > max && <span style={{ marginLeft: 4, fontSize: 12, color: "var(--ink-2)" }}>+{ids.length - max}</span>}
    </span>
  );
}

/** The organisation's people once read, with whom this workspace's homeserver finds for a typed
 *  query as well: a homeserver may list nobody for an empty term. Null while reading. */
export function useDirectory(query = ""): PersonEntry[] | null {
  const [people, setPeople] = useState<PersonEntry[] | null>(null);
  const [found, setFound] = useState<PersonEntry[]>([]);
  useEffect(() => {
    let live = true;
    directory().then(
      (list) => live && setPeople(list),
      () => live && setPeople([]),
    );
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    const q = query.trim();
    if (!q) return;
    let live = true;
    // Like the directory list: people of this workspace only (partners come with the list).
    const server = serverPart(myId());
    const id = setTimeout(() => void searchPeople(q).then((list) => live && setFound(list.filter((p) => p.userId.endsWith(":" + server))), () => undefined), 250);
    return () => {
      live = false;
      clearTimeout(id);
    };
  }, [query]);
  return useMemo(() => {
    if (people === null) return null;
    const known = new Set(people.map((p) => p.userId));
    return [...people, ...found.filter((p) => !known.has(p.userId))];
  }, [people, found]);
}
