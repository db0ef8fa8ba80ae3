// The show's sound on the audio thread. The machine's blocks come with the
// virtual time they begin at; the output plays the virtual time `position`
// onward, at the context's own rate, resampled linearly. The position is the
// page's clock while sound plays: the frames are shown by it. The lead of the
// queued sound over the position is held near its target by playing up to
// 0.5 % slower or faster, never by waiting.
'use strict';

const kMaxRateChange = 0.005;
const kReportEvery = 4;  // render quanta between two reports of the position

class ShowSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.target = options.processorOptions.depth;  // seconds of sound queued ahead
    this.blocks = [];   // {start (sample index), rate, channels, samples}
    this.end = 0;       // sample index after the last block
    this.rate = 0;      // the blocks' rate
    this.position = null;  // virtual seconds; null while the clock is not set
    this.cursor = 0;
    this.quanta = 0;
    this.received = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    if (message.type === 'block') {
      const block = message;
      const first = Math.floor(block.begin * block.rate + 1e-6);
      // A block that follows the last one goes right after it; a gap, a new
      // rate or a new run starts the stream again at the block's own time.
      const follows = this.blocks.length > 0 && block.rate === this.rate && Math.abs(first - this.end) <= 1;
      if (!follows && block.rate !== this.rate) this.blocks = [];
      const start = follows ? this.end : first;
      this.rate = block.rate;
      this.blocks.push({start, channels: block.channels, frames: block.samples.length / block.channels,
                       samples: block.samples});
      this.end = start + block.samples.length / block.channels;
      ++this.received;
    } else if (message.type === 'clock') {
      this.position = message.position;
    } else if (message.type === 'flush') {
      this.blocks = [];
      this.end = 0;
      this.position = null;
    }
  }

  // One channel's sample at stream index i (whole), 0 where nothing is
  // queued. The samples are asked for in order: the search starts at the
  // block of the last one.
  sample(i, channel) {
    const blocks = this.blocks;
    let b = Math.min(this.cursor, blocks.length - 1);
    if (b < 0) return 0;
    while (b > 0 && i < blocks[b].start) --b;
    while (b < blocks.length - 1 && i >= blocks[b].start + blocks[b].frames) ++b;
    this.cursor = b;
    const block = blocks[b];
    if (i < block.start || i >= block.start + block.frames) return 0;
    return block.samples[(i - block.start) * block.channels + Math.min(channel, block.channels - 1)] / 32768;
  }

  process(inputs, outputs) {
    const output = outputs[0];
    const n = output[0].length;
    if (this.position === null || this.rate === 0) {
      for (const channel of output) channel.fill(0);
      if (this.position !== null) this.position += n / sampleRate;
      this.report();
      return true;
    }
    const depth = this.end / this.rate - this.position;
    const change = Math.max(-kMaxRateChange, Math.min(kMaxRateChange, kMaxRateChange * (depth - this.target) / this.target));
    const step = (1 + change) / sampleRate;  // virtual seconds per output sample
    for (let k = 0; k < n; ++k) {
      const x = this.position * this.rate;
      const i = Math.floor(x);
      const f = x - i;
      for (let c = 0; c < output.length; ++c) {
        output[c][k] = this.sample(i, c) * (1 - f) + this.sample(i + 1, c) * f;
      }
      this.position += step;
    }
    // Blocks that have been played are dropped.
    const played = Math.floor(this.position * this.rate) - 1;
    while (this.blocks.length > 0 && this.blocks[0].start + this.blocks[0].frames <= played) {
      this.blocks.shift();
      this.cursor = Math.max(0, this.cursor - 1);
    }
    this.report();
    return true;
  }

  report() {
    if (++this.quanta % kReportEvery !== 0) return;
    this.port.postMessage({position: this.position, time: currentTime, received: this.received,
                           depth: this.rate ? this.end / this.rate - (this.position || 0) : 0});
  }
}

registerProcessor('show-sound', ShowSound);
