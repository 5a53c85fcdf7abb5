// The text shown for a failed Matrix request. Kept apart from the message menu: the kit's
// prompt dialog needs it and must not pull the menu in.
import { t } from "../shell/i18n";

interface MatrixLikeError {
  errcode?: unknown;
  httpStatus?: unknown;
  data?: { errcode?: unknown; error?: unknown };
  error?: unknown;
  message?: unknown;
}

export function matrixErrorText(err: unknown): string {
  const e = (err && typeof err === "object" ? err : {}) as MatrixLikeError;
  const code = e.errcode ?? e.data?.errcode;
  if (code === "M_FORBIDDEN" || e.httpStatus === 403) return t("没有权限（服务端拒绝）", "Permission denied by the server");
  if (code === "M_LIMIT_EXCEEDED") return t("操作太频繁，请稍后再试", "Too many attempts. Try again later");
  const server = e.data?.error ?? e.error;
  if (typeof server === "string" && server) return server;
  if (typeof e.message === "string" && e.message) return e.message;
  return t("操作失败，请重试", "Something went wrong. Please try again");
}
