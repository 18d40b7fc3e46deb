// The song page's render worker: renders the song through kzt.wasm one whole
// tick at a time and sends each tick's 16-bit samples to the audio worklet
// over a message port, keeping a second of sound queued ahead of what is
// heard. Seeks, the loop, solo and mute and new versions of the song text
// arrive from the page. The same worker, started on its own, renders the WAV
// file of the download. Runs after web/kzt_wasm.js in one blob.
'use strict';

const state = {
  kzt: null, engine: 0, info: null, port: null,
  nextTick: 0,       // the next tick to render
  sent: 0,           // frames sent to the worklet
  dropped: 0,        // of which the worklet dropped on seeks and new versions
  played: 0,         // of which it played
  ahead: 44100,      // frames to keep queued
  loop: null,        // {from, to} ticks
  muted: new Set(), soloed: new Set(),  // machine names
  waiting: false,    // for the worklet's answer to a cut
  filling: false,
};

// Applies the page's solo and mute (by machine name, so a new version of
// the song keeps them) to an engine.
function applyRouting(kzt, engine, muted, soloed) {
  const info = kzt.songInfo(engine);
  for (const m of info.machines) {
    kzt.setMute(engine, m.index, muted.has(m.name));
    kzt.setSolo(engine, m.index, soloed.has(m.name));
  }
}

function renderTick() {
  const { kzt, engine } = state;
  if (state.loop && (state.nextTick >= state.loop.to || state.nextTick < state.loop.from)) {
    kzt.seekTick(engine, state.loop.from);
    state.nextTick = state.loop.from;
  }
  const frame = kzt.tickFrame(engine, state.nextTick);
  const frames = kzt.tickFrame(engine, state.nextTick + 1) - frame;
  const samples = kzt.renderS16(engine, frames);
  state.port.postMessage({ type: 'tick', tick: state.nextTick, frame, samples }, [samples.buffer]);
  state.sent += frames;
  ++state.nextTick;
}

// Renders ticks until `ahead` frames are queued, yielding every 20 ms so
// that messages from the page are not held up by a long fill.
function fill() {
  state.filling = false;
  if (state.waiting || !state.engine) return;
  const start = performance.now();
  while (state.sent - state.dropped - state.played < state.ahead) {
    if (performance.now() - start > 20) {
      state.filling = true;
      setTimeout(fill, 0);
      return;
    }
    renderTick();
  }
}

function seek(tick) {
  state.port.postMessage({ type: 'flush' });
  state.kzt.seekTick(state.engine, tick);
  state.nextTick = tick;
}

const commands = {
  async init(m) {
    state.kzt = await KztWasm.instantiate(m.module);
    const opened = state.kzt.open(m.source);
    if (opened.error) throw new Error(opened.error.message);
    state.engine = opened.engine;
    state.info = state.kzt.songInfo(state.engine);
    if (m.ahead) state.ahead = m.ahead;
    state.port = m.port;
    state.port.onmessage = (e) => fromWorklet(e.data);
    fill();
    postMessage({ type: 'ready' });
  },
  seek(m) { seek(m.tick); fill(); },
  loop(m) { state.loop = m.on ? { from: m.from, to: m.to } : null; },
  route(m) {
    state.muted = new Set(m.muted);
    state.soloed = new Set(m.soloed);
    applyRouting(state.kzt, state.engine, state.muted, state.soloed);
  },
  // A new version of the song text: the worklet keeps the tick it is
  // playing, and the new version takes over at the next tick boundary.
  replace(m) {
    const opened = state.kzt.open(m.source);
    if (opened.error) {
      postMessage({ type: 'replaced', error: opened.error, version: m.version });
      return;
    }
    state.pending = { engine: opened.engine, version: m.version };
    state.waiting = true;
    state.port.postMessage({ type: 'cut' });
  },
  // The whole song as the WAV file `kzt render` writes, with the page's solo
  // and mute (kzt render --solo, --mute).
  async wav(m) {
    const kzt = await KztWasm.instantiate(m.module);
    const wav = KztWasm.renderWav(kzt, m.source,
                                  (k, engine) => applyRouting(k, engine, new Set(m.muted), new Set(m.soloed)));
    postMessage({ type: 'wav', wav }, [wav]);
  },
};

function fromWorklet(m) {
  if (m.type === 'played') {
    state.played = m.played;
  } else if (m.type === 'flushed') {
    state.dropped += m.dropped;
  } else if (m.type === 'cut') {
    state.dropped += m.dropped;
    const tick = m.tick === null ? state.nextTick : m.tick;
    const { engine, version } = state.pending;
    state.kzt.close(state.engine);
    state.engine = engine;
    state.info = state.kzt.songInfo(engine);
    applyRouting(state.kzt, engine, state.muted, state.soloed);
    state.kzt.seekTick(engine, tick);
    state.nextTick = tick;
    state.waiting = false;
    postMessage({ type: 'replaced', version, tick });
  }
  if (!state.filling) fill();
}

onmessage = (e) => {
  Promise.resolve(commands[e.data.type](e.data)).catch((error) => postMessage({ type: 'failed', message: String(error) }));
};
