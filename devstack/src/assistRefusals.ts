// The assistant's refusals that the client words itself: each carries a reason beside the Matrix code,
// and its Chinese text for callers that show the message as it comes.
import { HttpError } from "./http";

export const ASSIST_REFUSALS = {
  missing_meeting: "缺少会议参数",
  not_meeting_end: "这条记录不是这次会议的结束记录",
  too_many_items: "每次最多 15 条，且要指定目标语言",
  unknown_mode: "不认识的总结方式",
  too_many_rooms: "每次最多 60 个会话",
  missing_voice: "缺少语音消息参数",
  busy: "上一条语音还在转文字，请稍后再试",
  voice_not_found: "找不到这条语音消息",
  not_voice: "这条消息不是语音",
  audio_gone: "语音文件取不到了",
  undecodable: "无法解码这段语音，不是能识别的音频",
  too_long: "语音超过 5 分钟，不能转文字",
  timed_out: "语音识别超时",
  failed: "语音识别出错了",
  no_model: "模型不存在",
  upstream: "连不上 {vendor}：测试环境不能连接外部模型",
} as const;

export type AssistRefusal = keyof typeof ASSIST_REFUSALS;

// Values of a refusal's text go into the reply beside the reason, for the client's own wording.
export const refusal = (status: number, code: string, reason: AssistRefusal, values: Record<string, string> = {}) =>
  new HttpError(status, code, ASSIST_REFUSALS[reason].replace(/\{(\w+)\}/g, (m, name: string) => values[name] ?? m), { reason, ...values });
