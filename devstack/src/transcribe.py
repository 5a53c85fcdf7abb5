# Recognises 16 kHz mono 16-bit PCM and writes {"text", "stt", "lang", "langs"}. Whisper (base,
# CTranslate2 form, installed by the set-up beside the venv) reads Mandarin and English; where it is
# missing, PocketSphinx's bundled US English model is the fallback and says it reads English only.
# `--probe` names the engine without recognising anything. `--serve` keeps the model loaded: each
# request on stdin is a 4-byte big-endian length and that many bytes of PCM, each reply one line of
# JSON on stdout; it ends when stdin closes. Without an argument it reads one clip to the end.
import io
import json
import os
import struct
import sys

# Nothing is fetched at run time: the model is read from the folder the set-up filled.
os.environ["HF_HUB_OFFLINE"] = "1"
os.environ["HF_HUB_DISABLE_TELEMETRY"] = "1"
MODEL = os.path.join(sys.prefix, "whisper-base")
# The recogniser runs beside the browser tests: two threads per request leave the machine usable.
THREADS = 2
# The numeric library would otherwise size its own pool by the machine's cores, and the same voice
# would read differently on another machine.
os.environ["OMP_NUM_THREADS"] = str(THREADS)
# The languages the product's people speak; detection picks between them only, since a short or
# synthetic clip of Mandarin is often scored as Thai or Cantonese, which nobody here writes.
LANGS = ("zh", "en")
# Steers Whisper to Simplified characters; it otherwise mixes in Traditional.
ZH_PROMPT = "以下是普通话的句子。"


class Whisper:
    def __init__(self):
        import ctranslate2
        import numpy
        from faster_whisper import WhisperModel
        from faster_whisper.vad import VadOptions, get_speech_timestamps

        self.ctranslate2, self.np = ctranslate2, numpy
        self.speech = lambda audio: get_speech_timestamps(audio, VadOptions(min_silence_duration_ms=500, max_speech_duration_s=25, speech_pad_ms=200))
        self.model = WhisperModel(MODEL, device="cpu", compute_type="int8", cpu_threads=THREADS, num_workers=1, local_files_only=True)

    def recognise(self, pcm):
        audio = self.np.frombuffer(pcm, dtype=self.np.int16).astype(self.np.float32) / 32768.0
        # Silence gives no text: Whisper otherwise invents a word or two for it.
        speech = self.speech(audio)
        if not speech:
            return "", "zh"
        scores = dict(self.model.detect_language(audio)[2])
        lang = max(LANGS, key=lambda code: scores.get(code, 0.0))
        # The same voice gives the same text: the fallback to sampling, when greedy decoding loops,
        # starts from a fixed seed.
        self.ctranslate2.set_random_seed(1)
        if lang == "zh":
            # Mandarin one stretch of speech at a time, the prompt before each: given a 30 s window
            # of several sentences this model often writes the first and stops, and past the first
            # window it drifts into Traditional characters.
            options = {"clip_timestamps": [t / 16000 for part in speech for t in (part["start"], part["end"])], "hotwords": ZH_PROMPT}
        else:
            # English reads better in whole windows: cut where a stretch has no pause, it loses and
            # repeats words at the cut.
            options = {"vad_filter": True}
        segments, _ = self.model.transcribe(audio, language=lang, beam_size=5, condition_on_previous_text=False, temperature=(0.0, 0.4, 0.8), **options)
        return "".join(s.text for s in segments).strip(), lang


def whisper_installed():
    if not os.path.isfile(os.path.join(MODEL, "model.bin")):
        return False
    try:
        import faster_whisper  # noqa: F401
    except ImportError:
        return False
    return True


class PocketSphinx:
    def __init__(self):
        from pocketsphinx import Decoder, Segmenter

        self.segmenter = Segmenter
        self.decoder = Decoder(samprate=16000, logfn=os.devnull)

    def recognise(self, pcm):
        # Speech is cut at pauses first: one long utterance decodes worse and slower than several short ones.
        parts = []
        for segment in self.segmenter(sample_rate=16000).segment(io.BytesIO(pcm)):
            self.decoder.start_utt()
            self.decoder.process_raw(segment.pcm, full_utt=True)
            self.decoder.end_utt()
            hyp = self.decoder.hyp()
            if hyp is not None and hyp.hypstr:
                parts.append(hyp.hypstr)
        return " ".join(parts), "en-US"


def read_exactly(stream, n):
    data = stream.read(n)
    return data if len(data) == n else None


def main():
    found = whisper_installed()
    if not found:
        import pocketsphinx  # noqa: F401 (the probe fails here when neither engine is installed)
    about = {"stt": "whisper-base", "langs": list(LANGS)} if found else {"stt": "pocketsphinx", "langs": ["en"]}
    if sys.argv[1:] == ["--probe"]:
        json.dump(about, sys.stdout)
        return
    engine = Whisper() if found else PocketSphinx()

    def reply(pcm):
        text, lang = engine.recognise(pcm)
        return json.dumps({"text": text, "lang": lang, **about}, ensure_ascii=False)

    if sys.argv[1:] != ["--serve"]:
        sys.stdout.write(reply(sys.stdin.buffer.read()))
        return
    while (head := read_exactly(sys.stdin.buffer, 4)) is not None:
        pcm = read_exactly(sys.stdin.buffer, struct.unpack(">I", head)[0])
        if pcm is None:
            break
        sys.stdout.write(reply(pcm) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
