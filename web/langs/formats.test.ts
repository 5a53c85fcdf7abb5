// Every date, time, number and amount the page writes, in three packs: each follows the page's
// language, none the browser's or a fixed Chinese or English one.
import { afterAll, beforeAll, describe, expect, test, vi } from "vitest";

const zone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "UTC";
});
afterAll(() => {
  process.env.TZ = zone;
});

const DAY = 86_400_000;
// Thursday 5 March 2026, 06:00 UTC.
const AT = Date.UTC(2026, 2, 5, 6, 0);
const LATER = AT + 10 * DAY;
const MB = 1_048_576;

async function load() {
  const [meet, schedule, feed, ops, approval, uiFormat, ui, drive, cards, consoleKit, policy, media, assist, directory, devices, aiSettings, sites, siteData, meetings, assistKit] = await Promise.all([
    import("../calls/meetApi"),
    import("../chat/composer/scheduleTime"),
    import("../ai/aiFeedData"),
    import("../ops/format"),
    import("../work/approvalValues"),
    import("../shell/uiFormat"),
    import("../shell/ui"),
    import("../drive/DriveApi"),
    import("../chat/cards/cards"),
    import("../admin/ConsoleKit"),
    import("../admin/policyModel"),
    import("../chat/timeline/media"),
    import("../admin/AssistAdmin"),
    import("../chat/people/DirectoryClient"),
    import("../settings/devices"),
    import("../ai/aiSettingsData"),
    import("../work/SitePolicyPage"),
    import("../work/SiteDataTab"),
    import("../calls/MeetingsPanel"),
    import("../admin/assistKit"),
  ]);
  return { meet, schedule, feed, ops, approval, uiFormat, ui, drive, cards, consoleKit, policy, media, assist, directory, devices, aiSettings, sites, siteData, meetings, assistKit };
}
type Modules = Awaited<ReturnType<typeof load>>;

const meeting = { id: "m1", title: "Sync", room_id: "!r:x", start_ts: AT, duration_min: 30, kind: "video", organizer: "@a:x", via: "", link: "http://x/#/meet/a/b" } as const;
const size = 1.5 * MB;

// What each writes, in ja, de and ru.
const CASES: Array<[string, (m: Modules) => string, string, string, string]> = [
  ["meeting time", (m) => m.meet.formatMeetingTime(AT), "3/5(木) 06:00", "Do., 5.3., 06:00", "чт, 05.03, 06:00"],
  [
    "meeting invite posted into the chat",
    (m) => m.meet.scheduleNotice(meeting, { title: "Sync", start: AT, duration: 30, kind: "video" }),
    "【ミーティングの招待】Sync\n日時：3/5(木) 06:00、30 分\n参加：http://x/#/meet/a/b",
    "【Besprechungseinladung】Sync\nZeit: Do., 5.3., 06:00, 30 Min.\nBeitreten: http://x/#/meet/a/b",
    "【Приглашение на встречу】Sync\nВремя: чт, 05.03, 06:00, 30 мин.\nВойти: http://x/#/meet/a/b",
  ],
  ["meeting cancel posted into the chat", (m) => m.meet.cancelNotice(meeting), "【ミーティングのキャンセル】Sync（元の予定 3/5(木) 06:00）", "【Besprechung abgesagt】Sync (ursprünglich Do., 5.3., 06:00)", "【Встреча отменена】Sync (было: чт, 05.03, 06:00)"],
  ["meetings panel day", (m) => m.meetings.dayLabel(AT, AT - 4 * DAY), "3月5日(木)", "Do., 5. März", "чт, 5 марта"],
  ["scheduled send time", (m) => m.schedule.sendTimeText(AT, "UTC", AT - 4 * DAY), "3月5日(木) 06:00", "Do., 5. März 06:00", "чт, 5 мар. 06:00"],
  ["AI feed day", (m) => m.feed.dayHeading(AT, AT + 5 * DAY), "3月5日(木)", "Do., 5. März", "чт, 5 марта"],
  ["console count, small and compact", (m) => `${m.ops.count(9_999)} | ${m.ops.count(123_456)}`, "9,999 | 12万", "9.999 | 123.456", "9\u00a0999 | 123\u00a0тыс."],
  ["console money and bytes", (m) => `${m.ops.money(1234.5)} | ${m.ops.bytes(1536)}`, "¥1,234.5 | 1.5 KB", "¥1.234,5 | 1,5 KB", "¥1\u00a0234,5 | 1,5 KB"],
  ["approval amount", (m) => m.approval.valueText({ key: "amount", label: "Amount", type: "money" }, 1234.5, { currency: "CNY" }), "¥1,234.5", "¥1.234,5", "¥1\u00a0234,5"],
  ["list time", (m) => m.uiFormat.shortTime(AT, new Date(LATER)), "3月5日", "5. März", "5 мар."],
  ["relative time", (m) => m.ui.relativeTime(AT, LATER), "3月5日 06:00", "5. März 06:00", "5 мар. 06:00"],
  ["due time", (m) => m.cards.formatDue(AT, AT - 4 * DAY), "3月5日 06:00", "5. März 06:00", "5 мар. 06:00"],
  ["drive time", (m) => m.drive.formatDriveTime(AT, LATER), "3月5日", "5. März", "5 мар."],
  [
    "file sizes",
    (m) => [m.drive.formatBytes(size), m.ui.sizeText(size), m.media.formatSize(size), m.consoleKit.consoleSize(size), m.policy.storageSize(size)].join(" | "),
    "1.5 MB | 1.5 MB | 1.5 MB | 1.5 MB | 1.5 MB",
    "1,5 MB | 1,5 MB | 1,5 MB | 1,5 MB | 1,5 MB",
    "1,5 MB | 1,5 MB | 1,5 MB | 1,5 MB | 1,5 MB",
  ],
  [
    "site storage",
    (m) => m.sites.storageLine({ usage: { attach_bytes: size }, storage: { used: 1.25 * 1024 * MB, limit: 10 * 1024 * MB } }),
    "サイトの使用量 1.5MB · 組織全体 1.25GB / 10GB",
    "Websites belegen 1,5 MB · Organisation gesamt 1,25 GB / 10GB",
    "Сайты занимают 1,5 МБ · Всего в организации: 1,25 ГБ / 10GB",
  ],
  ["AI service cost", (m) => `${m.assist.usd(12.5)} | ${m.assist.usd(0.1234)}`, "$12.50 | $0.1234", "$12,50 | $0,1234", "$12,50 | $0,1234"],
  ["AI service count", (m) => m.assistKit.num(1_234_567.5), "1,234,567.5", "1.234.567,5", "1\u00a0234\u00a0567,5"],
  ["time zone gap", (m) => m.directory.localTimeInfo("Asia/Kolkata", AT, "UTC").diff, "あなたより 5.5 時間進んでいます", "5,5 Std. vor Ihnen", "На 5,5 ч впереди вас"],
  ["device activity", (m) => m.devices.activityText(AT, LATER), "2026/3/5 にアクティブ", "Aktiv am 5.3.2026", "Активность 05.03.2026"],
  ["AI log day", (m) => m.aiSettings.logTime(AT, LATER), "3/5", "5.3.", "05.03"],
  ["site field purge day", (m) => m.siteData.purgeDate(AT - 30 * DAY), "2026/3/5", "5.3.2026", "05.03.2026"],
];

describe.each([
  ["ja", 2],
  ["de", 3],
  ["ru", 4],
] as const)("in %s", (code, column) => {
  let modules: Modules;
  // The page's language is read as its modules load, so each language loads them afresh: on a busy
  // machine that takes longer than a hook's default ten seconds.
  beforeAll(async () => {
    vi.resetModules();
    localStorage.setItem("qevo.lang", code);
    const i18n = await import("../shell/i18n");
    await i18n.ready;
    modules = await load();
  }, 60_000);
  afterAll(() => localStorage.removeItem("qevo.lang"));

  test.each(CASES)("%s", (...row) => {
    expect(row[1](modules)).toBe(row[column]);
  });
});
