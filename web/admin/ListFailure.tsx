// Where a list of the administration dialog is: its load failure, also over an older list, which is
// then marked as not current, so that a failed reload never passes for the state of things.
import type { ReactNode } from "react";
import { t } from "../shell/i18n";
import { Button, errorText } from "../shell/ui";
import type { Latest } from "../shell/useLatest";
import { errorLine } from "./orgAdminStyles";

export function LoadedList<T>({ list, children }: { list: Latest<T>; children: (data: T) => ReactNode }) {
  const failure = list.error !== null && (
    <div role="alert" data-list-error style={{ ...errorLine, display: "flex", alignItems: "center", gap: 8 }}>
      <span style={{ flex: 1 }}>
        {list.stale
          ? t("刷新失败，下面是之前的列表，可能不是最新的：{error}", "Couldn’t refresh; the list below is older and may be out of date: {error}", { error: errorText(list.error) })
          : t("加载失败：{error}", "Couldn’t load: {error}", { error: errorText(list.error) })}
      </span>
      <Button size="sm" busy={list.loading} onClick={() => void list.reload()}>
        {t("重试", "Retry")}
      </Button>
    </div>
  );
  return (
    <>
      {failure}
      {list.data !== null && (
        <div data-list-stale={list.stale || undefined} style={list.stale ? { opacity: 0.55 } : undefined}>
          {children(list.data)}
        </div>
      )}
    </>
  );
}
