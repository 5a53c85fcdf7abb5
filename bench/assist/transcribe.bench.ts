// Voice messages of 5 s to nearly 5 minutes of synthesised English, each transcribed by the stand-in's
// assistant as a member of the room: wall time from the request to the reply (fetching the media,
// decoding, recognition), per second of audio, and the share of the distinct
// spoken words that came back.
import { expect, test } from "vitest";
import { MatrixUser, spokenOgg, wordsHeard } from "../../web/e2e/devstack";

const RUNS = Number(process.env.QEVO_BENCH_RUNS ?? 3);
const LENGTHS_S = (process.env.QEVO_BENCH_AUDIO_S ?? "5,30,120,280").split(",").map(Number);
const SENTENCES = ["please send the report to my office tomorrow morning.", "the meeting starts at ten in the morning.", "we will meet in the office on monday."];
// espeak-ng at 140 words a minute speaks one of these in about 2.3 seconds.
const SECONDS_PER_SENTENCE = 2.3;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

test("transcription time per second of audio", async () => {
  const me = await MatrixUser.create("acme");
  const room = await me.createRoom({ name: "转写测评" });
  const rows: string[] = [];
  for (const target of LENGTHS_S) {
    const spoken = Array.from({ length: Math.max(1, Math.round(target / SECONDS_PER_SENTENCE)) }, (_, i) => SENTENCES[i % SENTENCES.length]).join(" ");
    const words = [...new Set(spoken.toLowerCase().split(/\W+/).filter(Boolean))];
    const { ogg, durationMs } = spokenOgg(spoken);
    const event = await me.sendVoice(room, ogg, durationMs);
    const times: number[] = [];
    let heard = 0;
    for (let i = 0; i < RUNS; i++) {
      const t0 = performance.now();
      const r = await me.gateway<{ text: string }>("POST", "/assist/transcribe", { room_id: room, event_id: event });
      times.push(performance.now() - t0);
      expect(r.status).toBe(200);
      heard = wordsHeard(words.join(" "), r.body.text) / words.length;
    }
    const s = durationMs / 1000;
    rows.push(`| ${s.toFixed(1)} | ${ogg.length} | ${(median(times) / 1000).toFixed(2)} | ${(median(times) / 1000 / s).toFixed(3)} | ${Math.round(heard * 100)} % |`);
  }
  console.log(["| audio (s) | Ogg bytes | median time (s) | s per s of audio | words heard |", "|---|---|---|---|---|", ...rows].join("\n"));
});
