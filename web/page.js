// The song page: plays the song of KZT_SONG through kzt.wasm (the C API of
// kzt.h), with a render worker feeding an audio worklet, and, with KZT_EDIT,
// edits its text. Scripts and tests drive it through window.kztRenderWav(),
// window.kztRenderThroughWorklet() and window.kztPage.
'use strict';

const $ = (id) => document.getElementById(id);
const SAMPLE_RATE = KztWasm.KZT_SAMPLE_RATE;

function decodeBase64(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// A script of the page as a URL a worker can start from (a blob), or, for
// the worklet, which a page opened from a file may not load from a blob, a
// data URL.
function scriptUrl(ids, data) {
  const text = ids.map((id) => $(id).textContent).join('\n');
  if (data) return 'data:text/javascript;base64,' + btoa(unescape(encodeURIComponent(text)));
  return URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
}

// "M:SS.mmm"
function clock(frame) {
  const ms = Math.floor(frame * 1000 / SAMPLE_RATE);
  const s = Math.floor(ms / 1000);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0') + '.' + String(ms % 1000).padStart(3, '0');
}

const page = {
  kzt: null, module: null,
  source: KZT_SONG.text !== undefined ? KZT_SONG.text : decodeBase64(KZT_SONG.module),
  info: null, version: 0, frameOfTick: null,
  muted: new Set(), soloed: new Set(),
  player: null, workerUrl: null, workletUrl: null,
  heard: { tick: 0, frame: 0, playing: false, underruns: 0 },
};

// The facts of a song text or module: kzt_song_info with its sections,
// machines and the first frame of every tick.
function songFacts(source) {
  const opened = page.kzt.open(source);
  if (opened.error) return opened;
  const info = page.kzt.songInfo(opened.engine);
  const bars = Math.max(1, info.bars);
  info.barFrames = [];
  for (let bar = 0; bar <= bars; ++bar) info.barFrames.push(page.kzt.tickFrame(opened.engine, bar * info.ticksPerBar));
  page.kzt.close(opened.engine);
  return { info };
}

// ---- Playing ------------------------------------------------------------

// A worklet in `context` fed by a render worker. `ahead` frames are kept
// queued.
class Player {
  static async start(context, ahead) {
    const p = new Player();
    p.context = context;
    await context.audioWorklet.addModule(page.workletUrl);
    p.node = new AudioWorkletNode(context, 'kzt-player', { numberOfInputs: 0, outputChannelCount: [2] });
    p.node.connect(context.destination);
    p.worker = new Worker(page.workerUrl);
    const channel = new MessageChannel();
    p.node.port.postMessage({ type: 'worker', port: channel.port2 }, [channel.port2]);
    p.waiters = [];
    p.node.port.onmessage = (e) => p.fromWorklet(e.data);
    p.worker.onmessage = (e) => p.fromWorker(e.data);
    p.worker.onerror = (e) => console.error('render worker: ' + e.message);
    const ready = p.next('ready');
    p.worker.postMessage({ type: 'init', module: page.module, source: page.source, port: channel.port1, ahead },
                         [channel.port1]);
    await ready;
    p.route();
    p.loop();
    return p;
  }
  next(type) { return new Promise((resolve) => this.waiters.push({ type, resolve })); }
  fromWorker(m) {
    if (m.type === 'failed') console.error('render worker: ' + m.message);
    if (m.type === 'replaced' && !m.error) page.playing = m.version;
    this.waiters = this.waiters.filter((w) => (w.type === m.type ? (w.resolve(m), false) : true));
  }
  fromWorklet(m) {
    page.heard = m;
    this.waiters = this.waiters.filter((w) => (w.type === m.type ? (w.resolve(m), false) : true));
  }
  play(on) {
    this.node.port.postMessage({ type: 'play', on });
  }
  seek(tick) { this.worker.postMessage({ type: 'seek', tick }); }
  route() { this.worker.postMessage({ type: 'route', muted: [...page.muted], soloed: [...page.soloed] }); }
  loop() {
    const on = $('loop').checked;
    const tpb = page.info.ticksPerBar;
    const from = Math.max(0, Number($('loop-from').value) | 0);
    const to = Math.max(from, Number($('loop-to').value) | 0);
    this.worker.postMessage({ type: 'loop', on, from: from * tpb, to: (to + 1) * tpb });
  }
  replace(source, version) { this.worker.postMessage({ type: 'replace', source, version }); }
  stop() {
    this.worker.terminate();
    this.node.disconnect();
  }
}

async function togglePlay() {
  if (!page.player) {
    // The context is made on the click: browsers start sound only on a gesture.
    // Starting takes a moment (the worker opens the song); the button is off
    // meanwhile, so a second click cannot start a second player.
    $('play').disabled = true;
    page.context = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'playback' });
    page.player = await Player.start(page.context, SAMPLE_RATE);
    $('play').disabled = false;
    // A click on the seek bar before the first play chose where to start.
    if (page.heard.tick > 0) page.player.seek(page.heard.tick);
  }
  const on = !page.heard.playing;
  if (on) await page.context.resume();
  page.player.play(on);
  $('play').textContent = on ? 'Pause' : 'Play';
}

// ---- The display ---------------------------------------------------------

function sectionAt(bar) {
  let name = '';
  for (const s of page.info.sections) if (s.bar <= bar) name = s.name;
  return name;
}

function showPosition() {
  const { tick, frame } = page.heard;
  const info = page.info;
  const bar = Math.floor(tick / info.ticksPerBar);
  const beat = Math.floor((tick % info.ticksPerBar) / info.ticksPerBeat) + 1;
  $('where').textContent = `bar ${bar}.${beat}  tick ${tick}  ${clock(frame)}  ${sectionAt(bar)}`;
  const end = info.barFrames[info.barFrames.length - 1] || 1;
  $('cursor').style.left = Math.min(100, (100 * frame) / end) + '%';
  $('underruns').textContent = page.heard.underruns ? `${page.heard.underruns} underruns` : '';
  requestAnimationFrame(showPosition);
}

// The seek bar: one block per section, a click seeks to the start of the bar under it.
function drawSeekBar() {
  const info = page.info;
  const bars = $('sections');
  bars.textContent = '';
  const end = info.barFrames[info.barFrames.length - 1] || 1;
  const sections = info.sections.length ? info.sections : [{ bar: 0, name: '' }];
  sections.forEach((s, i) => {
    const last = i + 1 < sections.length ? sections[i + 1].bar : info.bars;
    const div = document.createElement('div');
    div.className = 'section';
    div.style.left = (100 * info.barFrames[Math.min(s.bar, info.bars)]) / end + '%';
    div.style.width = (100 * (info.barFrames[Math.min(last, info.bars)] - info.barFrames[Math.min(s.bar, info.bars)])) / end + '%';
    div.textContent = s.name;
    div.title = `${s.name} (bars ${s.bar}-${last - 1})`;
    bars.appendChild(div);
  });
  $('loop-to').max = $('loop-from').max = info.bars - 1;
  if ($('loop-to').value === '') $('loop-to').value = info.bars - 1;
}

function seekBarClick(e) {
  const r = $('seek').getBoundingClientRect();
  const frame = ((e.clientX - r.left) / r.width) * page.info.barFrames[page.info.barFrames.length - 1];
  let bar = 0;
  while (bar + 1 < page.info.bars && page.info.barFrames[bar + 1] <= frame) ++bar;
  if (page.player) page.player.seek(bar * page.info.ticksPerBar);
  page.heard = { ...page.heard, tick: bar * page.info.ticksPerBar, frame: page.info.barFrames[bar] };
}

// Solo and mute buttons for each generator.
function drawMachines() {
  const table = $('machines');
  table.textContent = '';
  for (const m of page.info.machines) {
    if (!m.generator) continue;
    const row = table.insertRow();
    row.insertCell().textContent = m.name;
    row.insertCell().textContent = m.type;
    for (const [label, set] of [['solo', page.soloed], ['mute', page.muted]]) {
      const button = document.createElement('button');
      button.textContent = label;
      button.className = set.has(m.name) ? 'on' : '';
      button.onclick = () => {
        if (set.has(m.name)) set.delete(m.name); else set.add(m.name);
        button.className = set.has(m.name) ? 'on' : '';
        if (page.player) page.player.route();
      };
      row.insertCell().appendChild(button);
    }
  }
}

// ---- Rendering to a file --------------------------------------------------

// The WAV file of the song (its current version, with solo and mute), the
// bytes `kzt render` writes, rendered on a worker of its own.
function renderWav() {
  return new Promise((resolve, reject) => {
    const worker = new Worker(page.workerUrl);
    worker.onmessage = (e) => {
      worker.terminate();
      if (e.data.type === 'wav') resolve(e.data.wav); else reject(new Error(e.data.message));
    };
    worker.postMessage({ type: 'wav', module: page.module, source: page.source,
                         muted: [...page.muted], soloed: [...page.soloed] });
  });
}

// The whole song played through the worklet in an OfflineAudioContext, as
// the bytes of a WAV file: what the page plays, sample for sample.
async function renderThroughWorklet() {
  const frames = page.info.songFrames;
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: Math.max(1, frames), sampleRate: SAMPLE_RATE });
  const player = await Player.start(context, frames);
  // Everything is queued in the worklet before the rendering starts.
  for (;;) {
    const reported = player.next('position');
    player.play(true);
    if ((await reported).queued >= frames) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  const audio = await context.startRendering();
  player.stop();
  const left = audio.getChannelData(0), right = audio.getChannelData(1);
  const out = new Uint8Array(44 + 4 * frames);
  out.set(KztWasm.wavHeader(4 * frames));
  const pcm = new DataView(out.buffer, 44);
  for (let i = 0; i < frames; ++i) {
    pcm.setInt16(4 * i, Math.round(left[i] * 32768), true);
    pcm.setInt16(4 * i + 2, Math.round(right[i] * 32768), true);
  }
  return out.buffer;
}

function download(bytes, name, type) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

// ---- The editor -----------------------------------------------------------

function showLineNumbers() {
  const lines = $('source').value.split('\n').length;
  let text = '';
  for (let i = 1; i <= lines; ++i) text += i + '\n';
  $('gutter').textContent = text;
  $('gutter').scrollTop = $('source').scrollTop;
}

// Compiles the editor's text; a song that compiles becomes the new version
// (heard from the next tick boundary on), a mistake is shown at its line and
// column and the version before goes on playing.
function compileEdit() {
  const text = $('source').value;
  const facts = songFacts(text);
  const marks = $('gutter-marks');
  marks.textContent = '';
  if (facts.error) {
    const { line, column } = facts.error;
    const message = facts.error.message.replace(/^\d+:\d+: /, '');  // the API's message starts with the place
    $('errors').textContent = `line ${line}, column ${column}: ${message}`;
    $('errors').className = 'error';
    const mark = document.createElement('div');
    mark.className = 'mark';
    mark.textContent = '\u25b6';
    mark.style.top = `calc(${line - 1} * var(--line) + 4px - ${$('source').scrollTop}px)`;
    mark.title = message;
    marks.appendChild(mark);
    page.error = facts.error;
    return;
  }
  page.error = null;
  $('errors').textContent = 'compiled';
  $('errors').className = '';
  page.source = text;
  page.info = facts.info;
  page.version += 1;
  drawSeekBar();
  drawMachines();
  if (page.player) page.player.replace(text, page.version);
}

function setUpEditor() {
  $('editor').hidden = false;
  const source = $('source');
  source.value = typeof page.source === 'string' ? page.source : '';
  if (typeof page.source !== 'string') {
    $('errors').textContent = 'this page was made from a module: only a song text can be edited';
  }
  let timer = 0;
  source.addEventListener('input', () => {
    showLineNumbers();
    clearTimeout(timer);
    timer = setTimeout(compileEdit, 150);
  });
  source.addEventListener('scroll', () => {
    $('gutter').scrollTop = source.scrollTop;
    $('gutter-marks').style.transform = `translateY(${-source.scrollTop}px)`;
  });
  $('open').onclick = () => $('open-file').click();
  $('open-file').onchange = async () => {
    const file = $('open-file').files[0];
    if (!file) return;
    source.value = await file.text();
    page.fileName = file.name;
    showLineNumbers();
    compileEdit();
  };
  $('save').onclick = () => download(source.value, page.fileName, 'text/plain');
  showLineNumbers();
}

// ---- Start ----------------------------------------------------------------

async function boot() {
  page.module = await WebAssembly.compile(decodeBase64(KZT_WASM));
  page.kzt = await KztWasm.instantiate(page.module);
  page.workerUrl = scriptUrl(['kzt-loader', 'kzt-worker'], false);
  page.workletUrl = scriptUrl(['kzt-worklet'], true);
  page.fileName = KZT_SONG.name.replace(/\.[^.]*$/, '') + '.song';
  const facts = songFacts(page.source);
  if (facts.error) throw new Error(facts.error.message);
  page.info = facts.info;
  drawSeekBar();
  drawMachines();
  $('play').onclick = togglePlay;
  $('seek').onclick = seekBarClick;
  for (const id of ['loop', 'loop-from', 'loop-to']) $(id).onchange = () => page.player && page.player.loop();
  $('download').onclick = async () => {
    $('download').disabled = true;
    try {
      download(await renderWav(), KZT_SONG.name.replace(/\.[^.]*$/, '') + '.wav', 'audio/wav');
    } finally {
      $('download').disabled = false;
    }
  };
  if (KZT_EDIT) setUpEditor();
  requestAnimationFrame(showPosition);
  $('play').disabled = $('download').disabled = false;
}

window.kztRenderWav = renderWav;
window.kztRenderThroughWorklet = renderThroughWorklet;
window.kztPage = page;
window.kztReady = boot();
window.kztReady.catch((e) => console.error('the song page cannot start: ' + e.message));
