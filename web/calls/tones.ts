// Call tones, synthesised on one shared audio context. Only one tone repeats at a time.
type Note = [freq: number, at: number, dur: number];
interface Tone {
  notes: Note[];
  wave: OscillatorType;
  peak: number;
}

const RING_NOTES: Note[] = [659.25, 783.99, 987.77, 783.99].flatMap((f, i): Note[] => [
  [f, i * 0.16, 0.5],
  [f, 0.8 + i * 0.16, 0.5],
]);

export const TONES = {
  incoming: { notes: RING_NOTES, wave: "triangle", peak: 0.16 },
  outgoing: { notes: [[450, 0, 1]], wave: "sine", peak: 0.08 },
  chime: { notes: [[523.25, 0, 0.4], [659.25, 0.12, 0.4], [783.99, 0.24, 0.4]], wave: "triangle", peak: 0.12 },
  end: { notes: [[480, 0, 0.18], [380, 0.2, 0.25]], wave: "sine", peak: 0.1 },
  joined: { notes: [[660, 0, 0.15], [880, 0.1, 0.2]], wave: "sine", peak: 0.06 },
  left: { notes: [[660, 0, 0.15], [520, 0.1, 0.2]], wave: "sine", peak: 0.06 },
} satisfies Record<string, Tone>;

export type ToneName = keyof typeof TONES;
export type RepeatingTone = "incoming" | "outgoing" | null;

const REPEAT_MS = { incoming: 2_400, outgoing: 4_000 } as const;

let ctx: AudioContext | null = null;
let repeating: RepeatingTone = null;
let repeatTimer: ReturnType<typeof setInterval> | null = null;

function audio(): AudioContext | null {
  try {
    ctx ??= new AudioContext();
    if (ctx.state === "suspended") void ctx.resume().catch(() => undefined);
    return ctx;
  } catch {
    return null;
  }
}

function sound(tone: Tone): void {
  const ac = audio();
  if (!ac) return;
  const t0 = ac.currentTime;
  for (const [freq, at, dur] of tone.notes) {
    const osc = ac.createOscillator();
    const gain = ac.createGain();
    osc.type = tone.wave;
    osc.frequency.value = freq;
    gain.gain.setValueAtTime(0, t0 + at);
    gain.gain.linearRampToValueAtTime(tone.peak, t0 + at + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, t0 + at + dur);
    osc.connect(gain).connect(ac.destination);
    osc.start(t0 + at);
    osc.stop(t0 + at + dur + 0.05);
  }
}

function stopRepeating(): void {
  if (repeatTimer) clearInterval(repeatTimer);
  repeatTimer = null;
  repeating = null;
  try {
    navigator.vibrate?.(0);
  } catch {
    // no vibration here
  }
}

export function playTone(name: ToneName): void {
  stopRepeating();
  sound(TONES[name]);
}

/** Keeps the repeating tone in line with what the engine wants now. */
export function setRepeatingTone(want: RepeatingTone): void {
  if (want === repeating) return;
  stopRepeating();
  if (!want) return;
  const tick = () => {
    sound(TONES[want]);
    if (want === "incoming") {
      try {
        navigator.vibrate?.([400, 200, 400]);
      } catch {
        // no vibration here
      }
    }
  };
  tick();
  repeating = want;
  repeatTimer = setInterval(tick, REPEAT_MS[want]);
}

export function currentRepeatingTone(): RepeatingTone {
  return repeating;
}
