// The page's worker: the project's core (klimp.wasm) behind messages, so
// that the page never waits on it. Each request is {id, op, args}; each
// answer {id, result} or {id, error}. Whatever the core prints (klimp's
// messages, the TAP listing) comes back as the answer's lines.
import createKlimp from './klimp.js';

let printed = [];
const ready = createKlimp({
  print: (text) => printed.push(text),
  printErr: (text) => printed.push(text),
});

const utf8 = new TextEncoder();

// Bytes and strings go into the module's memory for one call.
function withBytes(M, bytes, fn) {
  const p = M._malloc(Math.max(1, bytes.length));
  M.HEAPU8.set(bytes, p);
  try {
    return fn(p, bytes.length);
  } finally {
    M._free(p);
  }
}

function withText(M, text, fn) {
  return withBytes(M, utf8.encode(text + '\0'), (p) => fn(p));
}

function result(M, status) {
  const json = JSON.parse(M.UTF8ToString(M._web_json()));
  const out = M.HEAPU8.slice(M._web_out(), M._web_out() + M._web_out_size());
  return { status, json, out };
}

function printing(M, fn) {
  printed = [];
  const r = fn();
  r.lines = printed;
  printed = [];
  return r;
}

const ops = {
  declared(M, { bytes }) {
    return withBytes(M, bytes, (p, n) => result(M, M._web_declared(p, n))).json;
  },
  defaultName(M, { fileName }) {
    return withText(M, fileName, (p) => result(M, M._web_default_name(p))).json.name;
  },
  checkOptions(M, { options }) {
    return withText(M, options.join('\n'), (p) => result(M, M._web_check_options(p))).json.error;
  },
  convert(M, { rgba, width, height, options }) {
    const started = performance.now();
    const r = withBytes(M, rgba, (p) => withText(M, options.join('\n'), (o) => result(M, M._web_convert(p, width, height, o))));
    const seconds = (performance.now() - started) / 1000;
    if (r.status !== 0) return { error: r.json.error };
    const screen = r.out;
    const square = withBytes(M, screen, (p) => result(M, M._web_render(p, 0)));
    const shaped = withBytes(M, screen, (p) => result(M, M._web_render(p, 1)));
    const picture = (d) => ({ width: d.json.width, height: d.json.height, rgb: d.out });
    return { screen, square: picture(square), shaped: picture(shaped), seconds, ...r.json };
  },
  screenRecord(M, { name, screen }) {
    return withBytes(M, screen, (s, n) => withText(M, name, (p) => result(M, M._web_screen_record(p, s, n)))).out;
  },
  compress(M, { tap, option }) {
    return printing(M, () => {
      const r = withBytes(M, tap, (p, n) => withText(M, option, (o) => result(M, M._web_compress(p, n, o))));
      return { status: r.status, tap: r.out };
    });
  },
  list(M, { tap, file }) {
    return printing(M, () => ({ status: withBytes(M, tap, (p, n) => withText(M, file, (f) => M._web_list(p, n, f))) }));
  },
  draw(M, { tap, file, square }) {
    return printing(M, () => {
      const r = withBytes(M, tap, (p, n) => withText(M, file, (f) => result(M, M._web_draw(p, n, f, square ? 1 : 0))));
      let at = 0;
      const pictures = r.json.pictures.map((d) => {
        const size = d.width * d.height * 3;
        const rgb = r.out.slice(at, at + size);
        at += size;
        return { ...d, rgb };
      });
      return { status: r.status, pictures };
    });
  },
  split(M, { tap, file }) {
    const r = withBytes(M, tap, (p, n) => withText(M, file, (f) => result(M, M._web_split(p, n, f))));
    let at = 0;
    const records = r.json.records.map((d) => {
      const bytes = r.out.slice(at, at + d.size);
      at += d.size;
      return { name: d.name, kind: d.kind, bytes };
    });
    return { error: r.json.error, records };
  },
  sound(M, { tap, slow, rate, wav }) {
    const r = withBytes(M, tap, (p, n) => result(M, M._web_sound(p, n, slow ? 1 : 0, rate, wav ? 1 : 0)));
    if (r.status !== 0) return { error: r.json.error };
    const samples = wav ? null : new Float32Array(r.out.buffer, r.out.byteOffset, r.out.length / 4);
    return { ...r.json, wav: wav ? r.out : null, samples };
  },
  decodeWav(M, { bytes, keep }) {
    const r = withBytes(M, bytes, (p, n) => result(M, M._web_decode_wav(p, n, keep ? 1 : 0)));
    return { status: r.status, ...r.json, tap: r.out };
  },
  decodeSamples(M, { channels, rate, keep }) {
    const frames = channels[0].length;
    const all = new Float32Array(frames * channels.length);
    channels.forEach((c, i) => all.set(c, i * frames));
    const bytes = new Uint8Array(all.buffer);
    const r = withBytes(M, bytes, (p) => result(M, M._web_decode_samples(p, frames, channels.length, rate, keep ? 1 : 0)));
    return { status: r.status, ...r.json, tap: r.out };
  },
};

self.onmessage = async (event) => {
  const { id, op, args } = event.data;
  let M;
  try {
    M = await ready;
  } catch (e) {
    self.postMessage({ id, error: `the core did not load: ${e}`, fatal: true });
    return;
  }
  printed = [];
  try {
    self.postMessage({ id, result: ops[op](M, args) });
  } catch (e) {
    // The core stopped (out of memory, or a fault): this worker is done.
    self.postMessage({ id, error: String(e && e.message ? e.message : e), fatal: true });
  }
};
