// The song page's audio worklet: plays the whole ticks of 16-bit samples that
// the render worker sends ahead over a message port, 128 frames a call. It
// renders nothing itself, so a slow tick costs the worker time, never a gap
// here, as long as the worker stays ahead. A call that finds too few frames
// while playing is an underrun: it is counted and filled with silence.
'use strict';

class KztPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];      // {tick, frame, samples, at}: queued ticks, `at` frames of the first played
    this.queued = 0;       // frames queued
    this.playing = false;
    this.primed = false;   // ticks have come since the start or the last seek
    this.underruns = 0;
    this.played = 0;       // frames taken from the queue since the start
    this.sinceReport = 0;
    this.current = null;   // the tick being heard: {tick, frame, at}
    this.worker = null;
    this.port.onmessage = (e) => this.command(e.data);
  }

  command(m) {
    if (m.type === 'worker') {
      this.worker = m.port;
      this.worker.onmessage = (e) => this.fromWorker(e.data);
    } else if (m.type === 'play') {
      this.playing = m.on;
      this.report();
    }
  }

  fromWorker(m) {
    if (m.type === 'tick') {
      this.chunks.push({ tick: m.tick, frame: m.frame, samples: m.samples, at: 0 });
      this.queued += m.samples.length / 2;
      this.primed = true;
    } else if (m.type === 'flush') {
      // A seek: what is queued is dropped, and the silence until the first
      // tick from the new place is not an underrun.
      this.worker.postMessage({ type: 'flushed', dropped: this.queued });
      this.chunks = [];
      this.queued = 0;
      this.primed = false;
    } else if (m.type === 'cut') {
      // A new version of the song: the tick being heard plays to its end,
      // and the new version's ticks follow from that tick boundary on.
      const keep = this.chunks.length > 0 && this.chunks[0].at > 0 ? 1 : 0;
      const dropped = this.chunks.splice(keep);
      let frames = 0;
      for (const c of dropped) frames += c.samples.length / 2;
      this.queued -= frames;
      this.worker.postMessage({ type: 'cut', tick: dropped.length ? dropped[0].tick : null, dropped: frames });
    }
  }

  report() {
    const c = this.current;
    this.port.postMessage({ type: 'position', playing: this.playing, underruns: this.underruns, queued: this.queued,
                            tick: c ? c.tick : 0, frame: c ? c.frame + c.at : 0 });
    if (this.worker) this.worker.postMessage({ type: 'played', played: this.played });
    this.sinceReport = 0;
  }

  process(inputs, outputs) {
    const left = outputs[0][0], right = outputs[0][1];
    const n = left.length;
    if (!this.playing) {
      left.fill(0);
      right.fill(0);
      return true;
    }
    let i = 0;
    while (i < n && this.chunks.length) {
      const c = this.chunks[0];
      const s = c.samples;
      const take = Math.min(n - i, s.length / 2 - c.at);
      for (let k = 0; k < take; ++k) {
        left[i + k] = s[2 * (c.at + k)] / 32768;
        right[i + k] = s[2 * (c.at + k) + 1] / 32768;
      }
      i += take;
      c.at += take;
      this.queued -= take;
      this.played += take;
      this.current = { tick: c.tick, frame: c.frame, at: c.at };
      if (c.at * 2 === s.length) this.chunks.shift();
    }
    if (i < n) {
      if (this.primed) ++this.underruns;
      left.fill(0, i);
      right.fill(0, i);
    }
    this.sinceReport += n;
    if (this.sinceReport >= 1024) this.report();
    return true;
  }
}

registerProcessor('kzt-player', KztPlayer);
