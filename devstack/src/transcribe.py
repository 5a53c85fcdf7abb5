# Recognises 16 kHz mono 16-bit PCM from stdin with PocketSphinx's bundled US English model and
# writes {"text": ...} to stdout. Speech is cut at pauses first: one long utterance decodes worse
# and slower than several short ones.
import io
import json
import os
import sys

from pocketsphinx import Decoder, Segmenter


def main():
    pcm = sys.stdin.buffer.read()
    decoder = Decoder(samprate=16000, logfn=os.devnull)
    parts = []
    for segment in Segmenter(sample_rate=16000).segment(io.BytesIO(pcm)):
        decoder.start_utt()
        decoder.process_raw(segment.pcm, full_utt=True)
        decoder.end_utt()
        hyp = decoder.hyp()
        if hyp is not None and hyp.hypstr:
            parts.append(hyp.hypstr)
    json.dump({"text": " ".join(parts)}, sys.stdout)


if __name__ == "__main__":
    main()
