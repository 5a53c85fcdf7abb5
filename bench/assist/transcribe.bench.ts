// Voice messages of 5 s to nearly 5 minutes of synthesised English and Mandarin, each transcribed by
// the stand-in's assistant as a member of the room: wall time from the request to the reply
// (fetching the media, decoding, the recogniser's start-up and recognition), the first request and
// the median of the rest, per second of audio, and how much came back right (the share of the
// distinct English words found; for Mandarin one less the character error rate).
import { expect, test } from "vitest";
import { charErrorRate, MatrixUser, spokenOgg, wordsHeard } from "../../web/e2e/devstack";

const RUNS = Number(process.env.QEVO_BENCH_RUNS ?? 3);
const LENGTHS_S = (process.env.QEVO_BENCH_AUDIO_S ?? "5,30,120,280").split(",").map(Number);
const VOICES = [
  {
    lang: "en", voice: "en-us", speed: 140, joiner: " ",
    sentences: ["please send the report to my office tomorrow morning.", "the meeting starts at ten in the morning.", "we will meet in the office on monday."],
    // espeak-ng at 140 words a minute speaks one of these in about 2.3 seconds.
    secondsPerSentence: 2.3,
    heard: (said: string, text: string) => {
      const words = [...new Set(said.toLowerCase().split(/\W+/).filter(Boolean))];
      return wordsHeard(words.join(" "), text) / words.length;
    },
  },
  {
    lang: "zh", voice: "cmn-latn-pinyin", speed: 130, joiner: "，",
    sentences: ["请在周五之前把季度报告发给财务部", "请大家准时参加会议", "明天上午十点在三号会议室开会"],
    // and these, at 130 a minute, in about 4.8 seconds.
    secondsPerSentence: 4.8,
    heard: (said: string, text: string) => Math.max(0, 1 - charErrorRate(said, text)),
  },
];

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

test("transcription time per second of audio", async () => {
  const me = await MatrixUser.create("acme");
  const room = await me.createRoom({ name: "转写测评" });
  const rows: string[] = [];
  for (const v of VOICES) {
    for (const target of LENGTHS_S) {
      const said = Array.from({ length: Math.max(1, Math.round(target / v.secondsPerSentence)) }, (_, i) => v.sentences[i % v.sentences.length]).join(v.joiner);
      const { ogg, durationMs } = await spokenOgg(said, v.voice, v.speed);
      const event = await me.sendVoice(room, ogg, durationMs);
      const times: number[] = [];
      let heard = 0;
      for (let i = 0; i < RUNS; i++) {
        const t0 = performance.now();
        const r = await me.gateway<{ text: string }>("POST", "/assist/transcribe", { room_id: room, event_id: event });
        times.push(performance.now() - t0);
        expect(r.status).toBe(200);
        heard = v.heard(said, r.body.text);
      }
      const s = durationMs / 1000;
      const rest = times.length > 1 ? times.slice(1) : times;
      rows.push(`| ${v.lang} | ${s.toFixed(1)} | ${ogg.length} | ${(times[0]! / 1000).toFixed(2)} | ${(median(rest) / 1000).toFixed(2)} | ${(median(rest) / 1000 / s).toFixed(3)} | ${Math.round(heard * 100)} % |`);
    }
  }
  console.log(["| lang | audio (s) | Ogg bytes | first (s) | median of the rest (s) | s per s of audio | heard right |", "|---|---|---|---|---|---|---|", ...rows].join("\n"));
});
