// Runs on the audio thread: hands the microphone's samples to the encoder's worker in blocks of
// about 85 ms, over the port the page passes in. "flush" sends what is left and ends the stream.
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
declare function registerProcessor(name: string, processor: new () => AudioWorkletProcessor): void;

const BLOCK = 4096;

class VoiceCapture extends AudioWorkletProcessor {
  private out: MessagePort | null = null;
  private held: Float32Array[] = [];
  private block = new Float32Array(BLOCK);
  private filled = 0;
  private ended = false;

  constructor() {
    super();
    this.port.onmessage = (e: MessageEvent) => {
      if (e.data === "flush") {
        this.send();
        this.post({ end: true });
        this.ended = true;
      } else if (e.data?.samples) {
        this.out = e.data.samples as MessagePort;
        for (const block of this.held) this.post(block, [block.buffer]);
        this.held = [];
      }
    };
  }

  process(inputs: Float32Array[][]): boolean {
    if (this.ended) return false;
    const channel = inputs[0]?.[0];
    if (!channel) return true;
    for (let i = 0; i < channel.length; i++) {
      this.block[this.filled++] = channel[i];
      if (this.filled === BLOCK) this.send();
    }
    return true;
  }

  private send() {
    if (!this.filled) return;
    const block = this.block.slice(0, this.filled);
    this.filled = 0;
    if (this.out) this.post(block, [block.buffer]);
    else this.held.push(block);
  }

  private post(message: unknown, transfer: Transferable[] = []) {
    if (this.out) this.out.postMessage(message, transfer);
  }
}

registerProcessor("voice-capture", VoiceCapture);
