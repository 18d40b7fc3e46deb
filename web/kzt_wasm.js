// Loads kzt.wasm (the C API of kzt.h) and calls it from JavaScript: the one
// loader of the song page, its render worker and the node checks. It only
// moves bytes between JavaScript and the module's memory; every decision is
// the C API's. The module is standalone: it imports a clock, an exit and a
// note on memory growth, answered here.
'use strict';

const KztWasm = (() => {
  const KZT_SAMPLE_RATE = 44100;

  async function instantiate(moduleOrBytes) {
    const module = moduleOrBytes instanceof WebAssembly.Module ? moduleOrBytes : await WebAssembly.compile(moduleOrBytes);
    let memory = null;
    const imports = {
      env: { emscripten_notify_memory_growth() {} },
      wasi_snapshot_preview1: {
        clock_time_get(id, precision, out) {
          const now = BigInt(Math.round((typeof performance !== 'undefined' ? performance.now() : Date.now()) * 1e6));
          new DataView(memory.buffer).setBigUint64(out, now, true);
          return 0;
        },
        proc_exit(code) { throw new Error('kzt.wasm exited with status ' + code); },
      },
    };
    const instance = await WebAssembly.instantiate(module, imports);
    const api = instance.exports;
    memory = api.memory;
    api._initialize();
    return new Kzt(api, module);
  }

  // Views are made afresh for every access: a grown memory detaches the old ones.
  class Kzt {
    constructor(api, module) {
      this.api = api;
      this.module = module;
    }
    get bytes() { return new Uint8Array(this.api.memory.buffer); }
    view() { return new DataView(this.api.memory.buffer); }
    cString(ptr) {
      const bytes = this.bytes;
      let end = ptr;
      while (bytes[end]) ++end;
      return new TextDecoder().decode(bytes.subarray(ptr, end));
    }
    version() { return this.cString(this.api.kzt_version()); }

    // Opens an engine from song text (a string) or module bytes. Returns
    // {engine} or {error: {code, line, column, message}}.
    open(source) {
      const data = typeof source === 'string' ? new TextEncoder().encode(source) : new Uint8Array(source);
      const a = this.api;
      const input = a.malloc(Math.max(1, data.length));
      const slot = a.malloc(4);
      const error = a.malloc(272);  // kzt_error: code, offset, line, column, message[256]
      this.bytes.set(data, input);
      const open = typeof source === 'string' ? a.kzt_open_song : a.kzt_open_module;
      const status = open(input, data.length, slot, error);
      const v = this.view();
      const result = status === 0
        ? { engine: v.getUint32(slot, true) }
        : { error: { code: status, line: v.getInt32(error + 8, true), column: v.getInt32(error + 12, true),
                     message: this.cString(error + 16) } };
      a.free(input); a.free(slot); a.free(error);
      return result;
    }
    close(engine) { this.api.kzt_close(engine); }

    // kzt_song_info, its sections and machines, as one object.
    songInfo(engine) {
      const a = this.api;
      const p = a.malloc(48);
      a.kzt_get_song_info(engine, p);
      const v = this.view();
      const info = {
        songTicks: Number(v.getBigInt64(p, true)), songFrames: Number(v.getBigInt64(p + 8, true)),
        ticksPerBar: v.getInt32(p + 16, true), ticksPerBeat: v.getInt32(p + 20, true), bars: v.getInt32(p + 24, true),
        bpm: v.getInt32(p + 28, true), tpb: v.getInt32(p + 32, true), machines: [], sections: [],
      };
      const machines = v.getInt32(p + 36, true), sections = v.getInt32(p + 40, true);
      for (let i = 0; i < sections; ++i) {
        a.kzt_section(engine, i, p, p + 4);
        const w = this.view();
        info.sections.push({ bar: w.getInt32(p, true), name: this.cString(w.getUint32(p + 4, true)) });
      }
      for (let i = 0; i < machines; ++i) {
        a.kzt_machine(engine, i, p);
        const w = this.view();
        info.machines.push({ index: i, name: this.cString(w.getUint32(p, true)), type: this.cString(w.getUint32(p + 4, true)),
                             generator: w.getInt32(p + 8, true) === 1 });
      }
      a.free(p);
      return info;
    }
    tickFrame(engine, tick) { return Number(this.api.kzt_tick_frame(engine, BigInt(tick))); }
    frameTick(engine, frame) { return Number(this.api.kzt_frame_tick(engine, BigInt(frame))); }
    position(engine) { return Number(this.api.kzt_position(engine)); }
    seekTick(engine, tick) { return this.api.kzt_seek_tick(engine, BigInt(tick)); }
    setMute(engine, machine, on) { return this.api.kzt_set_mute(engine, machine, on ? 1 : 0); }
    setSolo(engine, machine, on) { return this.api.kzt_set_solo(engine, machine, on ? 1 : 0); }

    // The next `frames` frames as interleaved 16-bit samples (a copy).
    renderS16(engine, frames) {
      const a = this.api;
      const p = a.malloc(4 * frames);
      a.kzt_render_s16(engine, p, frames);
      const out = new Int16Array(this.api.memory.buffer.slice(p, p + 4 * frames));
      a.free(p);
      return out;
    }
  }

  // The 44-byte header of a 16-bit stereo 44 100 Hz WAV file before `dataBytes`.
  function wavHeader(dataBytes) {
    const h = new DataView(new ArrayBuffer(44));
    const text = (at, s) => { for (let i = 0; i < 4; ++i) h.setUint8(at + i, s.charCodeAt(i)); };
    text(0, 'RIFF'); h.setUint32(4, 36 + dataBytes, true); text(8, 'WAVE');
    text(12, 'fmt '); h.setUint32(16, 16, true); h.setUint16(20, 1, true); h.setUint16(22, 2, true);
    h.setUint32(24, KZT_SAMPLE_RATE, true); h.setUint32(28, KZT_SAMPLE_RATE * 4, true);
    h.setUint16(32, 4, true); h.setUint16(34, 16, true);
    text(36, 'data'); h.setUint32(40, dataBytes, true);
    return new Uint8Array(h.buffer);
  }

  // The whole song of `source` as the bytes of the WAV file `kzt render`
  // writes; `prepare(kzt, engine)` may set solo and mute first.
  function renderWav(kzt, source, prepare) {
    const opened = kzt.open(source);
    if (opened.error) throw new Error(opened.error.message);
    const engine = opened.engine;
    if (prepare) prepare(kzt, engine);
    const frames = kzt.songInfo(engine).songFrames;
    const out = new Uint8Array(44 + 4 * frames);
    out.set(wavHeader(4 * frames), 0);
    const chunk = 44100;
    for (let done = 0; done < frames; done += chunk) {
      const n = Math.min(chunk, frames - done);
      out.set(new Uint8Array(kzt.renderS16(engine, n).buffer), 44 + 4 * done);
    }
    kzt.close(engine);
    return out.buffer;
  }

  return { instantiate, renderWav, wavHeader, KZT_SAMPLE_RATE };
})();

if (typeof module !== 'undefined' && module.exports) module.exports = KztWasm;
