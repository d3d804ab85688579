// The web page in headless Chromium, held to the native tools: the same
// TAP and WAV bytes for the same pictures and options, klimp-view's
// listing and pictures, recordings decoded, the player's sound decoded
// again, the bad files' messages, and no request leaving the page's origin.
//
// Environment: KLIMP_SITE (the built site), KLIMP_BIN_DIR (klimp, klimp-pic,
// klimp-view, klimp-wav), KLIMP_TEST_PICTURES_BIN, KLIMP_SOURCE_DIR,
// KLIMP_SCRATCH (a folder of its own), KLIMP_NODE_MODULES (puppeteer-core),
// KLIMP_CHROMIUM (the browser).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};
const site = env('KLIMP_SITE');
const bin = env('KLIMP_BIN_DIR');
const source = env('KLIMP_SOURCE_DIR');
const scratch = env('KLIMP_SCRATCH');
const require = createRequire(path.join(env('KLIMP_NODE_MODULES'), 'node_modules', 'x.js'));
const puppeteer = require('puppeteer-core');

fs.rmSync(scratch, { recursive: true, force: true });
fs.mkdirSync(scratch, { recursive: true });
const downloads = path.join(scratch, 'downloads');
fs.mkdirSync(downloads);
const shots = path.join(scratch, 'screenshots');
fs.mkdirSync(shots);
const at = (...p) => path.join(scratch, ...p);

// ---- Results ----

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) ++failures;
}
function sameBytes(a, b, what) {
  let first = -1;
  for (let i = 0; i < Math.min(a.length, b.length) && first < 0; ++i) if (a[i] !== b[i]) first = i;
  if (first < 0 && a.length !== b.length) first = Math.min(a.length, b.length);
  check(first < 0, first < 0 ? `${what} (${a.length} bytes)` : `${what}: ${a.length} against ${b.length} bytes, first difference at byte ${first}`);
}
const figures = [];
const figure = (text) => {
  figures.push(text);
  console.log(`figure: ${text}`);
};

// ---- The native side ----

function tool(name, args, expectStatus = 0) {
  try {
    return execFileSync(path.join(bin, name), args, { cwd: scratch, encoding: 'latin1' });
  } catch (e) {
    if (e.status === expectStatus) return e.stdout;
    throw new Error(`${name} ${args.join(' ')}: status ${e.status}\n${e.stdout}${e.stderr}`);
  }
}

fs.mkdirSync(at('pictures'));
for (const f of ['astronaut.jpg', 'storm.jpg', 'dune.jpg']) fs.copyFileSync(path.join(source, 'tests', 'pictures', f), at('pictures', f));
execFileSync(env('KLIMP_TEST_PICTURES_BIN'), [at('pictures')]);
const examples = path.join(source, 'examples', 'pictures.tap');

// ---- The site, served here ----

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json',
};
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const file = path.join(site, url.pathname === '/' ? 'index.html' : path.normalize(url.pathname));
  if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
  res.end(fs.readFileSync(file));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = fs.mkdtempSync(at('profile-'));
const args = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
  '--autoplay-policy=no-user-gesture-required',
];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: env('KLIMP_CHROMIUM'), args, headless: true, userDataDir: profile });

const foreign = [];
const seen = new Set(); // every URL asked for, by the page and by its workers
async function openPage(width = 1280) {
  const page = await browser.newPage();
  await page.setViewport({ width, height: 900 });
  page.on('request', (r) => {
    const u = r.url();
    seen.add(u.replace(origin, ''));
    if (!u.startsWith(origin) && !u.startsWith('blob:') && !u.startsWith('data:')) foreign.push(u);
  });
  page.on('pageerror', (e) => check(false, `no error on the page: ${e.message}`));
  // The sound the player hands to Web Audio.
  await page.evaluateOnNewDocument(() => {
    window.captured = [];
    const copy = AudioBuffer.prototype.copyToChannel;
    AudioBuffer.prototype.copyToChannel = function (samples, channel, start) {
      window.captured.push({ rate: this.sampleRate, samples: Array.from(samples) });
      return copy.call(this, samples, channel, start);
    };
  });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(`${origin}/`, { waitUntil: 'load' });
  return page;
}

async function upload(page, files) {
  const input = await page.$('#files');
  await input.uploadFile(...files);
}

// Waits until `fn` (in the page) is true.
async function until(page, fn, what, timeout = 120000, ...args) {
  try {
    await page.waitForFunction(fn, { timeout, polling: 100 }, ...args);
  } catch (e) {
    throw new Error(`waiting for ${what}: ${e.message}`);
  }
}

async function download(page, buttonId) {
  for (const f of fs.readdirSync(downloads)) fs.rmSync(path.join(downloads, f));
  await until(page, (id) => !document.getElementById(id).disabled, `${buttonId} enabled`, 120000, buttonId);
  await page.click(`#${buttonId}`);
  const deadline = Date.now() + 60000;
  for (;;) {
    const done = fs.readdirSync(downloads).filter((f) => !f.endsWith('.crdownload'));
    if (done.length === 1 && fs.statSync(path.join(downloads, done[0])).size > 0) {
      await new Promise((r) => setTimeout(r, 200));
      return fs.readFileSync(path.join(downloads, done[0]));
    }
    if (Date.now() > deadline) throw new Error(`no download from ${buttonId}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const messages = (page) => page.$$eval('#messages p', (ps) => ps.map((p) => p.textContent));

async function setOptions(page, o) {
  await page.evaluate((o) => {
    const set = (id, v) => {
      const e = document.getElementById(id);
      if (e.type === 'checkbox') e.checked = v;
      else e.value = v;
      e.dispatchEvent(new Event('change'));
    };
    for (const [id, v] of Object.entries(o)) set(id, v);
  }, o);
}

// ---- Pictures to TAP and WAV, against klimp-pic, klimp and klimp-wav ----

const cases = [
  { title: 'two pictures, default options', pictures: ['logo.png', 'page.png'], page: {}, pic: [], klimp: [], wav: [] },
  {
    title: 'mono, fill, a byte budget, kept records, slow sound',
    pictures: ['badge.png'],
    page: { shape: '--fill', mode: 'mono', budget: '3000', keep: true, speed: 'slow' },
    pic: ['--fill', '--mono', '--max-bytes', '3000'],
    klimp: ['-k'],
    wav: ['--slow'],
  },
  // Photographs (tests/pictures), decoded by the browser as libjpeg-turbo
  // decodes them; with the C library's maths the WebAssembly screens of
  // these differed from the native ones.
  { title: 'photographs', pictures: ['astronaut.jpg', 'storm.jpg', 'dune.jpg'], page: {}, pic: [], klimp: [], wav: [] },
  { title: 'photographs, the fast search alone', pictures: ['astronaut.jpg', 'storm.jpg', 'dune.jpg'], page: { full: false }, pic: ['--fast'], klimp: [], wav: [] },
  {
    title: 'a TAP file\'s records and a picture in one tape, zero-page base #C8',
    tap: examples,
    records: 6,
    pictures: ['logo.png'],
    page: { zp: 'C8' },
    pic: [],
    klimp: ['-rC8'],
    wav: [],
  },
];

for (const c of cases) {
  const page = await openPage();
  await setOptions(page, c.page);
  if (c.tap) {
    await upload(page, [c.tap]);
    await until(page, (n) => window.klimp.items().length === n, 'the TAP file\'s records', 60000, c.records);
  }
  const count = c.pictures.length + (c.records || 0);
  await upload(page, c.pictures.map((p) => at('pictures', p)));
  await until(page, (n) => window.klimp.items().length === n && window.klimp.items().every((i) => i.kind !== 'picture' || i.full), 'the full searches', 300000, count);
  const tap = await download(page, 'get-tap');
  const wav = await download(page, 'get-wav');
  const out = tool('klimp-pic', [...c.pic, ...c.pictures.map((p) => at('pictures', p)), at('pictures.tap')]);
  fs.writeFileSync(at('plain.tap'), Buffer.concat([...(c.tap ? [fs.readFileSync(c.tap)] : []), fs.readFileSync(at('pictures.tap'))]));
  tool('klimp', [...c.klimp, at('plain.tap'), at('native.tap')]);
  tool('klimp-wav', [...c.wav, at('native.tap'), at('native.wav')]);
  sameBytes(tap, fs.readFileSync(at('native.tap')), `${c.title}: the TAP is klimp-pic's and klimp's`);
  sameBytes(wav, fs.readFileSync(at('native.wav')), `${c.title}: the WAV is klimp-wav's`);
  const times = await page.evaluate(() => window.klimp.items().filter((i) => i.kind === 'picture').map((i) => [i.full.seconds, i.preview.seconds]));
  const native = [...out.matchAll(/, ([0-9.]+) s$/gm)].map((m) => parseFloat(m[1]));
  c.pictures.forEach((p, i) => {
    figure(`${p} (${c.title}): browser ${times[i][0].toFixed(2)} s, native ${native[i].toFixed(2)} s, ` +
           `ratio ${(times[i][0] / native[i]).toFixed(2)}; fast preview ${times[i][1].toFixed(2)} s`);
  });
  if (c === cases[0]) {
    // Play: the sound handed to Web Audio decodes to the records of the TAP.
    await page.click('#play');
    await until(page, () => window.captured.length > 0, 'the player', 30000);
    await until(page, () => /record 1 of 2/.test(document.getElementById('playing').textContent), 'the playing record', 10000);
    const played = await page.evaluate(() => window.captured[0]);
    await page.click('#play'); // pause
    await until(page, () => /paused/.test(document.getElementById('playing').textContent), 'the pause', 10000);
    writeFloatWav(at('played.wav'), played.samples, played.rate);
    tool('klimp-wav', ['--decode', at('played.wav'), at('played.tap')]);
    sameBytes(fs.readFileSync(at('played.tap')), tap, 'the sound played decodes to the TAP downloaded');
    // By keyboard alone: Tab reaches the file input, a picture's controls
    // and the outputs, and a picture moves down with Enter.
    await page.focus('body');
    const reached = new Set();
    for (let i = 0; i < 60; ++i) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label') || ''));
    }
    for (const want of ['files', 'shape', 'Move logo.png down', 'get-tap', 'get-wav', 'play'])
      check(reached.has(want), `Tab reaches ${want}`);
    await page.focus('button[aria-label="Move logo.png down"]');
    await page.keyboard.press('Enter');
    const order = await page.evaluate(() => window.klimp.items().map((i) => i.source).join(','));
    check(order === 'page.png,logo.png', `Enter on "move down" reorders the tape (${order})`);
    await page.focus('button[aria-label="Move logo.png up"]');
    await page.keyboard.press('Enter');
    await page.setViewport({ width: 1280, height: 900 });
    await page.screenshot({ path: path.join(shots, 'desktop.png'), fullPage: true });
    await page.setViewport({ width: 360, height: 740, deviceScaleFactor: 2 });
    await page.screenshot({ path: path.join(shots, 'phone.png'), fullPage: true });
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    await page.screenshot({ path: path.join(shots, 'phone-dark.png'), fullPage: true });
    await page.evaluate(() => document.getElementById('tape').scrollIntoView());
    await page.screenshot({ path: path.join(shots, 'phone-dark-tape.png') });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    check(overflow <= 0, `nothing wider than a 360 px phone (${overflow} px over)`);
    const cards = await page.evaluate(() => document.querySelectorAll('#items canvas').length);
    check(cards === 4, `the screens are still there at phone width (${cards} pictures)`);
  }
  await page.close();
}

function writeFloatWav(file, samples, rate) {
  const data = Buffer.alloc(samples.length * 4);
  samples.forEach((v, i) => data.writeFloatLE(v, i * 4));
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(3, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 4, 28);
  h.writeUInt16LE(4, 32);
  h.writeUInt16LE(32, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([h, data]));
}

// ---- A TAP file in: klimp-view's listing and pictures ----

{
  const page = await openPage();
  await upload(page, [examples]);
  await until(page, () => document.querySelector('.listing .shots'), 'the listing');
  const listing = await page.$eval('.listing pre', (p) => p.textContent);
  const native = tool('klimp-view', [examples]).replace(/\n$/, '');
  check(listing.replace(/tape\.tap/g, 'pictures.tap') === native.replaceAll(examples, 'pictures.tap'),
        `the listing of examples/pictures.tap is klimp-view's\n${listing}\n--- klimp-view:\n${native}`);
  tool('klimp-view', ['--png', at('view'), examples]);
  const pngs = fs.readdirSync(at('view')).sort();
  const drawn = await page.$$eval('.listing canvas', (cs) => cs.map((c) => c.dataset.file));
  check(JSON.stringify(drawn) === JSON.stringify(pngs), `the screens drawn are klimp-view's (${drawn.join(', ')})`);
  for (const name of pngs) {
    const png = fs.readFileSync(at('view', name)).toString('base64');
    const differ = await page.evaluate(async (name, png) => {
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes]), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const want = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      want.drawImage(bitmap, 0, 0);
      const a = want.getImageData(0, 0, bitmap.width, bitmap.height).data;
      const canvas = [...document.querySelectorAll('.listing canvas')].find((c) => c.dataset.file === name);
      if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) return `size ${canvas.width}x${canvas.height}`;
      const b = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let n = 0;
      for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) ++n;
      return n;
    }, name, png);
    check(differ === 0, `${name} drawn as klimp-view draws it (${differ} values differ)`);
  }
  const records = await page.evaluate(() => window.klimp.items().length);
  check(records === (native.match(/\n/g) || []).length + 1, `every record of the file joins the tape (${records})`);

  // ---- A recording in: castool's sound of the examples ----
  execFileSync('castool', ['convert', 'oric', examples, at('castool.wav')]);
  const heard = tool('klimp-wav', ['--decode', at('castool.wav'), at('castool.tap')], 1);
  const before = records;
  await upload(page, [at('castool.wav')]);
  await until(page, (n) => document.querySelector('.recording') && window.klimp.items().length > n, 'the recording decoded', 60000, before);
  const recovered = await page.evaluate((before) => {
    const bytes = window.klimp.items().slice(before).map((i) => Array.from(i.bytes));
    return bytes.flat();
  }, before);
  sameBytes(Buffer.from(recovered), fs.readFileSync(at('castool.tap')), 'castool\'s recording gives klimp-wav --decode\'s records');
  const said = (await page.$eval('.recording pre', (p) => p.textContent)).split('\n').filter((l) => /^(record |  )/.test(l));
  const nativeSaid = heard.split('\n').filter((l) => /^(record |  )/.test(l));
  check(said.join('\n') === nativeSaid.join('\n'), `the recording's records and faults are said as klimp-wav says them\n${said.join('\n')}\n--- klimp-wav:\n${nativeSaid.join('\n')}`);
  await page.close();
}

// ---- Bad files: a message naming each, and nothing else lost ----

{
  const page = await openPage();
  await upload(page, [at('pictures', 'logo.png')]);
  await until(page, () => window.klimp.items().length === 1, 'the first picture');
  fs.writeFileSync(at('notes.txt'), 'Shopping: eggs, milk, a tape recorder.\n');
  // A PNG that declares 20000 x 10000 pixels: its header alone.
  const big = Buffer.from('89504e470d0a1a0a0000000d49484452' + '00004e2000002710' + '0806000000', 'hex');
  fs.writeFileSync(at('huge.png'), Buffer.concat([big, Buffer.alloc(64)]));
  fs.writeFileSync(at('cut.tap'), fs.readFileSync(examples).subarray(0, 3000));
  fs.writeFileSync(at('loops.tap'), loopingRecord());
  const cases = [
    ['notes.txt', /^notes\.txt: not a picture/],
    ['huge.png', /^huge\.png: 20000x10000 pixels, more than the 100 million accepted/],
    ['cut.tap', /^cut\.tap: .*cut short/],
    ['loops.tap', /^loops\.tap: .*cannot rebuild/],
  ];
  for (const [file, want] of cases) {
    const before = (await messages(page)).length;
    const errors = await page.$$eval('#messages p.error', (ps) => ps.length);
    await upload(page, [at(file)]);
    await until(page, (n) => document.querySelectorAll('#messages p.error').length > n, `the message for ${file}`, 30000, errors);
    await new Promise((r) => setTimeout(r, 300));
    const said = (await messages(page)).slice(before);
    check(said.some((m) => want.test(m)), `${file}: ${said.join(' | ')}`);
  }
  const kept = await page.evaluate(() => window.klimp.items()[0].source);
  check(kept === 'logo.png', 'the picture added first is still there');

  // ---- Nothing leaves the origin ----
  const blocked = await page.evaluate(async () => {
    let violated = false;
    document.addEventListener('securitypolicyviolation', () => (violated = true));
    let fetched = true;
    try {
      await fetch('http://example.invalid/x');
    } catch {
      fetched = false;
    }
    await new Promise((r) => setTimeout(r, 100));
    return violated && !fetched;
  });
  check(blocked, 'the Content-Security-Policy refuses a request to another origin');
  await page.close();
}
check(seen.has('/klimp.wasm'), 'the requests of the workers are watched too (klimp.wasm was seen)');
check(foreign.length === 0, `no request went to another origin${foreign.length ? ': ' + foreign.join(', ') : ''}`);

// ---- Installable: the manifest and its icons ----
{
  const manifest = JSON.parse(fs.readFileSync(path.join(site, 'manifest.webmanifest'), 'utf8'));
  const icons = manifest.icons.map((i) => i.sizes);
  check(manifest.start_url && manifest.display === 'standalone' && icons.includes('192x192') && icons.includes('512x512') &&
        manifest.icons.every((i) => fs.existsSync(path.join(site, i.src))), `the manifest has what a phone installs (${icons.join(', ')})`);
}

// ---- Offline after the first visit ----
{
  const page = await openPage();
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload({ waitUntil: 'load' });
  await page.setOfflineMode(true);
  await page.reload({ waitUntil: 'load' });
  await upload(page, [at('pictures', 'logo.png')]);
  await until(page, () => window.klimp.items().length === 1 && window.klimp.items()[0].preview, 'a preview offline', 60000);
  check(true, 'the page works offline after its first load');
  await page.close();
}

await browser.close();
server.close();

// A record whose code never ends (loops.tap, see README.md here).
function loopingRecord() {
  return fs.readFileSync(path.join(source, 'tests', 'web', 'loops.tap'));
}

const sizes = fs.readdirSync(site);
let raw = 0, packed = 0;
const zlib = await import('node:zlib');
for (const f of sizes) {
  const b = fs.readFileSync(path.join(site, f));
  raw += b.length;
  packed += zlib.gzipSync(b, { level: 9 }).length;
}
figure(`site: ${(raw / 1024).toFixed(0)} KiB, ${(packed / 1024).toFixed(0)} KiB gzip-compressed`);
check(packed < 1000000, 'the page and its WebAssembly stay under 1 MB compressed');
fs.writeFileSync(path.join(scratch, 'figures.txt'), figures.join('\n') + '\n');
console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
process.exit(failures ? 1 : 0);
