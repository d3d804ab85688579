// The page: files in, the tape's items, the options, downloads and the
// player. Every rule of the conversion, the tape and the sound is the
// core's (worker.js); this file only moves bytes and draws.

const $ = (id) => document.getElementById(id);

// ---- Workers ----

// One worker running the core, called as a function. A worker whose core
// stopped (out of memory, a fault) is replaced, and so is one whose work
// is no longer wanted.
class Core {
  constructor() {
    this.pending = new Map();
    this.next = 1;
    this.start();
  }
  start() {
    this.worker = new Worker('worker.js', { type: 'module' });
    this.worker.onmessage = (e) => {
      const { id, result, error, fatal } = e.data;
      const p = this.pending.get(id);
      this.pending.delete(id);
      if (fatal) this.restart(`the core stopped: ${error}`);
      if (!p) return;
      if (error !== undefined) p.reject(new Error(error));
      else p.resolve(result);
    };
    this.worker.onerror = (e) => this.restart(`the core could not run: ${e.message || 'no reason given'}`);
  }
  call(op, args = {}, transfer = []) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, op, args }, transfer);
    });
  }
  restart(reason = 'cancelled') {
    this.worker.terminate();
    for (const p of this.pending.values()) p.reject(new Error(reason));
    this.pending.clear();
    this.start();
  }
}

const tools = new Core();    // files, tapes, sound
const quick = new Core();    // the fast previews
const thorough = new Core(); // the full searches, one after the other

// ---- Messages ----

function say(text, kind = 'info') {
  const p = document.createElement('p');
  p.className = kind;
  p.textContent = text;
  $('messages').append(p);
  return p;
}

function fail(file, why) {
  say(`${file}: ${why}`, 'error');
}

// ---- Options ----

function pictureOptions() {
  const o = [$('shape').value];
  const mode = $('mode').value;
  if (mode === 'mono') o.push('--mono');
  if (mode === 'alt') o.push('--alt', `${$('ink0').value},${$('ink1').value}`);
  const budget = $('budget').value.trim();
  if (budget !== '') o.push('--max-bytes', budget);
  return o;
}

function klimpOption() {
  const zp = $('zp').value.trim();
  if ($('keep').checked) return '-k';
  return zp === '' ? '' : `-r${zp}`;
}

const slow = () => $('speed').value === 'slow';

// ---- The tape's items ----

let items = [];
let serial = 0;
let generation = 0; // of the picture options; results of older ones are dropped

// The player's clock, minutes and seconds.
function clock(s) {
  const whole = Math.floor(s);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

function drawRgb(canvas, rgb, width, height) {
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  const image = ctx.createImageData(width, height);
  for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
    image.data[j] = rgb[i];
    image.data[j + 1] = rgb[i + 1];
    image.data[j + 2] = rgb[i + 2];
    image.data[j + 3] = 255;
  }
  ctx.putImageData(image, 0, 0);
}

function button(text, label, onclick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', onclick);
  return b;
}

function move(item, by) {
  const i = items.indexOf(item);
  const j = i + by;
  if (j < 0 || j >= items.length) return;
  [items[i], items[j]] = [items[j], items[i]];
  render();
  item.li.querySelector('button').focus();
}

function remove(item) {
  items = items.filter((x) => x !== item);
  render();
}

function card(item) {
  const li = document.createElement('li');
  li.className = 'item';
  const head = document.createElement('div');
  head.className = 'head';
  const controls = document.createElement('div');
  controls.className = 'controls';
  controls.append(
    button('↑', `Move ${item.source} up`, () => move(item, -1)),
    button('↓', `Move ${item.source} down`, () => move(item, 1)),
    button('✕', `Remove ${item.source}`, () => remove(item)),
  );
  const title = document.createElement('div');
  title.className = 'title';
  title.textContent = item.source;
  head.append(title, controls);
  li.append(head);
  const views = document.createElement('div');
  views.className = 'views';
  item.shaped = document.createElement('canvas');
  item.shaped.className = 'shaped';
  item.shaped.setAttribute('role', 'img');
  item.shaped.setAttribute('aria-label', `${item.source} as the Oric shows it`);
  item.exact = document.createElement('canvas');
  item.exact.className = 'exact';
  item.exact.setAttribute('role', 'img');
  item.exact.setAttribute('aria-label', `${item.source}, one pixel for each Oric pixel`);
  const f1 = document.createElement('figure');
  f1.append(item.shaped, Object.assign(document.createElement('figcaption'), { textContent: 'as the Oric shows it' }));
  const f2 = document.createElement('figure');
  f2.append(item.exact, Object.assign(document.createElement('figcaption'), { textContent: '1:1 pixels' }));
  views.append(f1, f2);
  li.append(views);
  item.info = document.createElement('div');
  item.info.className = 'info';
  li.append(item.info);
  if (item.kind === 'picture') {
    const label = document.createElement('label');
    label.textContent = 'Name on tape ';
    const input = document.createElement('input');
    input.value = item.name;
    input.maxLength = 16;
    input.className = 'name';
    input.addEventListener('input', async () => {
      const why = await tools.call('checkOptions', { options: ['--name', input.value] });
      item.nameError.textContent = why ? `${item.source}: ${why}` : '';
      if (!why) {
        item.name = input.value;
        invalidateTape();
      }
    });
    label.append(input);
    item.nameError = document.createElement('span');
    item.nameError.className = 'error';
    item.nameError.setAttribute('role', 'alert');
    const downloads = document.createElement('div');
    downloads.className = 'row';
    downloads.append(
      button('Screen (8000 bytes)', `Download the screen of ${item.source}`, () => {
        const r = item.full || item.preview;
        if (r) save(new Blob([r.screen]), `${item.name}.bin`);
      }),
      button('PNG preview', `Download the preview of ${item.source}`, () => {
        item.exact.toBlob((b) => save(b, `${item.name}.png`), 'image/png');
      }),
    );
    li.append(label, item.nameError, downloads);
  }
  item.li = li;
  return li;
}

function showPicture(item) {
  const r = item.full || item.preview;
  if (!r) {
    item.info.textContent = item.state;
    return;
  }
  drawRgb(item.exact, r.square.rgb, r.square.width, r.square.height);
  drawRgb(item.shaped, r.shaped.rgb, r.shaped.width, r.shaped.height);
  const size = r.compressed ? `${r.bytes} bytes compressed` : `not compressed (${r.bytes} bytes)`;
  const fits = r.fits ? '' : ` (no screen fits the budget; the smallest takes ${r.bytes})`;
  item.info.textContent =
    `${item.state} · quality ${r.quality.toFixed(2)} · ${size}${fits} · loads in ` +
    `${r.plainFast} → ${r.packedFast} fast, ${r.plainSlow} → ${r.packedSlow} slow`;
}

function showRecord(item) {
  item.info.textContent = `${item.kind === 'record' ? item.recordKind : ''} "${item.name}"`;
  if (item.picture) {
    drawRgb(item.exact, item.square.rgb, item.square.width, item.square.height);
    drawRgb(item.shaped, item.picture.rgb, item.picture.width, item.picture.height);
  } else {
    item.shaped.hidden = item.exact.hidden = true;
  }
}

function render() {
  const list = $('items');
  list.replaceChildren(...items.map((item) => item.li || card(item)));
  for (const item of items) (item.kind === 'picture' ? showPicture : showRecord)(item);
  $('empty').hidden = items.length > 0;
  invalidateTape();
}

// ---- Conversion ----

async function convertAll() {
  const options = pictureOptions();
  const why = await tools.call('checkOptions', { options });
  $('options-error').textContent = why || '';
  if (why) return;
  const g = ++generation;
  thorough.restart();
  for (const item of items.filter((x) => x.kind === 'picture')) convert(item, options, g);
}

async function convert(item, options, g) {
  const args = () => ({ rgba: item.rgba, width: item.width, height: item.height, options: [...options, '--name', item.name] });
  item.full = null;
  item.state = 'quick preview…';
  showPicture(item);
  invalidateTape();
  try {
    const started = performance.now();
    const p = await quick.call('convert', { ...args(), options: [...args().options, '--fast'] });
    if (g !== generation) return;
    if (p.error) throw new Error(p.error);
    item.preview = p;
    item.previewSeconds = (performance.now() - started) / 1000;
    if (!$('full').checked) {
      item.full = p;
      item.state = `done (fast search, ${p.seconds.toFixed(2)} s)`;
      showPicture(item);
      invalidateTape();
      return;
    }
    item.state = 'full search…';
    showPicture(item);
    const f = await thorough.call('convert', args());
    if (g !== generation) return;
    if (f.error) throw new Error(f.error);
    item.full = f;
    item.state = `done (${f.seconds.toFixed(2)} s)`;
    showPicture(item);
    invalidateTape();
  } catch (e) {
    if (g !== generation || e.message === 'cancelled') return;
    item.state = 'failed';
    fail(item.source, e.message);
    showPicture(item);
  }
}

// ---- Files in ----

async function decodePicture(file, bytes) {
  const blob = new Blob([bytes]);
  const bitmap = await createImageBitmap(blob, {
    colorSpaceConversion: 'none',
    premultiplyAlpha: 'none',
    imageOrientation: 'from-image',
  });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext('2d', { colorSpace: 'srgb', willReadFrequently: true });
  ctx.drawImage(bitmap, 0, 0);
  const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
  bitmap.close();
  return { rgba: new Uint8Array(data.buffer), width: canvas.width, height: canvas.height };
}

async function addPicture(file, declared) {
  const refused = declared.refused;
  if (refused) return fail(file.name, refused);
  let picture;
  try {
    picture = await decodePicture(file, await file.arrayBuffer());
  } catch (e) {
    return fail(file.name, `the browser cannot decode this ${declared.format} picture (${e.message || e})`);
  }
  const name = await tools.call('defaultName', { fileName: file.name });
  const item = { id: ++serial, kind: 'picture', source: file.name, name, state: 'waiting', ...picture };
  items.push(item);
  render();
  const options = pictureOptions();
  const why = await tools.call('checkOptions', { options });
  if (!why) convert(item, options, generation);
}

// `pictures` and `squares`: klimp-view's pictures of the records, at the
// Oric's pixel shape and square, by record number.
function addRecords(source, records, pictures, squares) {
  records.forEach((r, i) => {
    const item = { id: ++serial, kind: 'record', source: `${source}: "${r.name}"`, name: r.name, recordKind: r.kind, bytes: r.bytes };
    if (pictures.has(i + 1) && squares.has(i + 1)) {
      item.picture = pictures.get(i + 1);
      item.square = squares.get(i + 1);
    }
    items.push(item);
  });
  render();
}

const byNumber = (drawn) => new Map(drawn.pictures.map((p) => [parseInt(p.file, 10), p]));

function report(title, lines, kind = 'info') {
  $('tapfiles').hidden = false;
  const box = document.createElement('article');
  const h = document.createElement('h3');
  h.textContent = title;
  const pre = document.createElement('pre');
  pre.className = kind;
  pre.textContent = lines.join('\n');
  box.append(h, pre);
  $('reports').append(box);
  return box;
}

async function addTap(file, bytes) {
  const listing = await tools.call('list', { tap: bytes, file: file.name });
  const drawn = await tools.call('draw', { tap: bytes, file: file.name });
  const squares = await tools.call('draw', { tap: bytes, file: file.name, square: true });
  const split = await tools.call('split', { tap: bytes, file: file.name });
  const box = report(file.name, listing.lines);
  box.classList.add('listing');
  // klimp-view's errors name the file already.
  const errors = new Set([...listing.lines, ...drawn.lines].filter((l) => l.startsWith('klimp-view: ')));
  for (const line of errors) say(line.slice(12), 'error');
  for (const line of listing.lines.filter((l) => l.includes('cannot rebuild:'))) {
    fail(file.name, line.replace(/^\s*/, ''));
  }
  const shots = document.createElement('div');
  shots.className = 'shots';
  for (const p of drawn.pictures) {
    const c = document.createElement('canvas');
    c.dataset.file = p.file;
    c.setAttribute('role', 'img');
    c.setAttribute('aria-label', p.file);
    drawRgb(c, p.rgb, p.width, p.height);
    shots.append(c);
  }
  box.append(shots);
  addRecords(file.name, split.records, byNumber(drawn), byNumber(squares));
}

async function addRecording(file, bytes, kind) {
  const keep = false;
  let decoded = kind === 'wav' ? await tools.call('decodeWav', { bytes, keep }) : { status: 2 };
  if (decoded.status === 2) {
    let audio;
    try {
      audio = await new OfflineAudioContext(1, 1, 48000).decodeAudioData(bytes.buffer.slice(0));
    } catch (e) {
      return fail(file.name, 'not a sound file the browser can decode');
    }
    const channels = [];
    for (let c = 0; c < audio.numberOfChannels; ++c) channels.push(audio.getChannelData(c));
    decoded = await tools.call('decodeSamples', { channels, rate: audio.sampleRate, keep });
  }
  if (decoded.error) return fail(file.name, decoded.error);
  const summary = `${decoded.found} record${decoded.found === 1 ? '' : 's'}: ${decoded.clean} clean, ${decoded.damaged} damaged; ${decoded.written} added to the tape`;
  report(file.name, [...decoded.lines, summary], decoded.damaged ? 'error' : 'info').classList.add('recording');
  if (decoded.damaged) fail(file.name, `${decoded.damaged} damaged record${decoded.damaged === 1 ? '' : 's'} left out`);
  if (decoded.written > 0) {
    const split = await tools.call('split', { tap: decoded.tap, file: file.name });
    const drawn = await tools.call('draw', { tap: decoded.tap, file: file.name });
    const squares = await tools.call('draw', { tap: decoded.tap, file: file.name, square: true });
    addRecords(file.name, split.records, byNumber(drawn), byNumber(squares));
  }
}

// The first megabyte tells what a file is, and a picture's size, before
// anything is decoded.
async function addFile(file) {
  try {
    const head = new Uint8Array(await file.slice(0, 1 << 20).arrayBuffer());
    let declared = await tools.call('declared', { bytes: head });
    if (declared.kind === 'picture' && declared.error && file.size > head.length) {
      declared = await tools.call('declared', { bytes: new Uint8Array(await file.arrayBuffer()) });
    }
    if (declared.kind === 'picture') {
      if (declared.error) return fail(file.name, declared.error);
      return await addPicture(file, declared);
    }
    if (declared.kind === '') return fail(file.name, declared.error);
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (declared.kind === 'tap') return await addTap(file, bytes);
    return await addRecording(file, bytes, declared.kind);
  } catch (e) {
    fail(file.name, e.message || String(e));
  }
}

async function addFiles(files) {
  for (const f of files) await addFile(f);
}

// ---- Tape out ----

let tape = null; // klimp's tape of the current items, made when first asked
let tapeSerial = 0; // counts the changes to the items, so that a tape made meanwhile is not kept

function invalidateTape() {
  tape = null;
  ++tapeSerial;
  const ready = items.length > 0 && items.every((x) => x.kind !== 'picture' || x.full);
  $('get-tap').disabled = $('get-wav').disabled = $('play').disabled = !ready;
  if (!ready) $('klimp-messages').textContent = '';
  stopPlaying();
  if (ready) fillFrom();
}

async function plainTape() {
  const parts = [];
  for (const item of items) {
    if (item.kind === 'picture') parts.push(await tools.call('screenRecord', { name: item.name, screen: item.full.screen }));
    else parts.push(item.bytes);
  }
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all;
}

async function compressedTape() {
  if (tape) return tape;
  const serial = tapeSerial;
  const r = await tools.call('compress', { tap: await plainTape(), option: klimpOption() });
  if (serial !== tapeSerial) return compressedTape();
  $('klimp-messages').textContent = r.lines.join('\n');
  if (r.status !== 0) {
    fail('klimp', r.lines[r.lines.length - 1] || `stopped with status ${r.status}`);
    return null;
  }
  tape = r.tap;
  return tape;
}

function save(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function tapeName() {
  return items.length === 1 ? items[0].name : 'klimp';
}

async function downloadTap() {
  const t = await compressedTape();
  if (t) save(new Blob([t], { type: 'application/octet-stream' }), `${tapeName()}.tap`);
}

async function downloadWav() {
  const t = await compressedTape();
  if (!t) return;
  const s = await tools.call('sound', { tap: t, slow: slow(), rate: 44100, wav: true });
  if (s.error) return fail('klimp.tap', s.error);
  save(new Blob([s.wav], { type: 'audio/wav' }), `${tapeName()}.wav`);
}

// ---- Playing ----

let player = null; // {context, source, sound, offset, startedAt}

// The records of the tape klimp writes, to start the sound at.
async function fillFrom() {
  let t;
  try {
    t = await compressedTape();
  } catch {
    return; // the items changed meanwhile; their own change fills it again
  }
  if (!t) return;
  const split = await tools.call('split', { tap: t, file: 'klimp.tap' });
  $('from').replaceChildren(
    ...split.records.map((r, i) => Object.assign(document.createElement('option'), { value: i, textContent: `${i + 1} "${r.name}"` })),
  );
}

function stopPlaying() {
  if (player && player.source) {
    player.source.onended = null;
    player.source.stop();
    player.source = null;
  }
  if (player) clearInterval(player.timer);
  player = null;
  $('play').textContent = 'Play';
  $('playing').textContent = '';
}

function showPosition() {
  if (!player) return;
  const s = player.sound;
  const at = player.source ? player.offset + (player.context.currentTime - player.startedAt) : player.offset;
  const sample = at * s.rate;
  let index = 0;
  while (index + 1 < s.records.length && s.records[index + 1].first <= sample) ++index;
  const total = s.length / s.rate;
  $('playing').textContent =
    `${player.source ? 'playing' : 'paused at'} record ${index + 1} of ${s.records.length} "${s.records[index].name}", ` +
    `${clock(Math.min(at, total))} of ${clock(total)} (${s.duration})`;
}

async function play() {
  if (player && player.source) {
    // Pause where it is.
    player.offset += player.context.currentTime - player.startedAt;
    player.source.onended = null;
    player.source.stop();
    player.source = null;
    $('play').textContent = 'Play';
    showPosition();
    return;
  }
  if (!player) {
    const t = await compressedTape();
    if (!t) return;
    const context = new AudioContext();
    const sound = await tools.call('sound', { tap: t, slow: slow(), rate: context.sampleRate, wav: false });
    if (sound.error) return fail('klimp.tap', sound.error);
    const from = Math.min(parseInt($('from').value || '0', 10), sound.records.length - 1);
    const buffer = context.createBuffer(1, sound.samples.length, context.sampleRate);
    buffer.copyToChannel(sound.samples, 0);
    player = { context, buffer, sound, offset: sound.records[from].first / sound.rate, startedAt: 0 };
    player.timer = setInterval(showPosition, 250);
  }
  const source = player.context.createBufferSource();
  source.buffer = player.buffer;
  source.connect(player.context.destination);
  source.onended = () => stopPlaying();
  await player.context.resume();
  player.startedAt = player.context.currentTime;
  source.start(0, player.offset);
  player.source = source;
  $('play').textContent = 'Pause';
  showPosition();
}

// ---- Wiring ----

function setup() {
  for (const id of ['ink0', 'ink1'])
    for (const [n, colour] of ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'].entries())
      $(id).append(Object.assign(document.createElement('option'), { value: n, textContent: `${n} ${colour}` }));
  $('ink0').value = '3';
  $('ink1').value = '6';
  $('files').addEventListener('change', async (e) => {
    await addFiles([...e.target.files]);
    e.target.value = '';
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    addFiles([...e.dataTransfer.files]);
  });
  let timer = 0;
  const changed = () => {
    $('inks').disabled = $('mode').value !== 'alt';
    clearTimeout(timer);
    timer = setTimeout(convertAll, 150);
  };
  for (const id of ['shape', 'mode', 'ink0', 'ink1', 'budget', 'full']) $(id).addEventListener('change', changed);
  $('budget').addEventListener('input', changed);
  // klimp takes one option: -k or -r.
  for (const id of ['keep', 'zp', 'speed'])
    $(id).addEventListener('change', () => {
      $('zp').disabled = $('keep').checked;
      invalidateTape();
    });
  $('settings').addEventListener('submit', (e) => e.preventDefault());
  $('get-tap').addEventListener('click', downloadTap);
  $('get-wav').addEventListener('click', downloadWav);
  $('play').addEventListener('click', play);
  $('from').addEventListener('change', () => stopPlaying());
  if ('serviceWorker' in navigator && location.protocol !== 'file:') navigator.serviceWorker.register('sw.js').catch(() => {});
}

setup();
// A first small conversion in each search worker while the page is read, so
// that the first real preview does not wait for the browser to finish
// compiling the core.
for (const core of [quick, thorough])
  core.call('convert', { rgba: new Uint8Array(16 * 16 * 4).fill(128), width: 16, height: 16, options: ['--fast'] }).catch(() => {});
// For the tests and the curious: the page's state.
window.klimp = { items: () => items, compressedTape, tools };
