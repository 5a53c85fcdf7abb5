// The host's actions on a running meeting (mute, remove, lock, admit, hand over) through the call
// service, each confirmed with a toast.
import { t } from "../shell/i18n";
import { postHostAction, type HostAction } from "./callApi";
import { refOf } from "./CallEngine";
import { activeCall, showCallToast } from "./callStore";
import { playTone } from "./tones";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function hostAction(action: HostAction, target?: string, name = target ?? ""): Promise<void> {
  const call = activeCall();
  if (!call) return;
  if (action === "admit" || action === "deny") playTone("chime");
  try {
    const reply = await postHostAction(refOf(call), action, target);
    const texts: Partial<Record<HostAction, string>> = {
      mute_all: reply.muted ? t("已将全员静音（{n} 人）", "Muted everyone ({n})", { n: reply.muted }) : t("已将全员静音", "Muted everyone"),
      mute: t("已将 {name} 静音", "Muted {name}", { name }),
      remove: t("已将 {name} 移出会议", "Removed {name} from the meeting", { name }),
      lock: t("会议已锁定，新成员无法加入", "Meeting locked. No one new can join"),
      unlock: t("会议已解锁", "Meeting unlocked"),
      admit: t("已允许 {name} 加入", "Let {name} in", { name }),
      deny: t("已拒绝 {name} 的申请", "Declined {name}’s request", { name }),
      transfer: t("已将主持人转给 {name}", "Made {name} the host", { name }),
    };
    if (texts[action]) showCallToast(texts[action]!);
  } catch (e) {
    showCallToast(message(e) || t("操作失败", "Something went wrong"));
  }
}
