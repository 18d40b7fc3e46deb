// node web/check_render.js KZT.WASM SONG|MODULE [OUT.wav]: renders a song
// source (*.song) or a module with the WebAssembly engine as the page does
// and prints the SHA-256 of the WAV file and the processor seconds the render
// took (for checking the web build's bytes and measuring its speed).
'use strict';
const fs = require('fs');
const crypto = require('crypto');
const KztWasm = require('./kzt_wasm.js');

(async () => {
  const [wasm, input, out] = process.argv.slice(2);
  const kzt = await KztWasm.instantiate(fs.readFileSync(wasm));
  const bytes = fs.readFileSync(input);
  const start = process.cpuUsage();
  const wav = KztWasm.renderWav(kzt, input.endsWith('.song') ? bytes.toString('utf8') : bytes);
  const used = process.cpuUsage(start);
  const seconds = (used.user + used.system) / 1e6;
  if (out) fs.writeFileSync(out, Buffer.from(wav));
  console.log(crypto.createHash('sha256').update(Buffer.from(wav)).digest('hex') + ' ' + seconds.toFixed(3));
})().catch(e => { console.error(e.message); process.exit(1); });
