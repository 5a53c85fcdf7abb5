// Stand-in for the conversation list until that page lands; the layout loads it lazily.
import { t } from "../i18n";
import { Pending } from "./Pending";

export default function ConversationList(_: { activeRoomId?: string; mobile: boolean }) {
  return <Pending title={t("消息", "Messages")} />;
}
