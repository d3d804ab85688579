// The WebAssembly module's entry points: plain C functions over the
// module's memory, called from the page's worker. Each returns a status
// and leaves its results in two places the caller reads next: a JSON text
// (web_json) and a byte buffer (web_out, web_out_size), both valid until
// the next call.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hires/render.h"
#include "tape/timing.h"
#include "web/core.h"
#include "web/wav_file.h"

namespace {

std::string json;
web::Bytes out;

// Names are bytes, not UTF-8: each byte from 128 up is given as the
// character of that code.
std::string quoted(const std::string &text) {
  std::string q = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      q += u;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

std::vector<std::string> lines_of(const char *text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char *p = text; *p != 0; ++p) {
    if (*p == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += *p;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

web::Bytes bytes_of(const std::uint8_t *p, int n) { return n > 0 ? web::Bytes(p, p + n) : web::Bytes(); }

template <typename T>
void put_out(const std::vector<T> &v) {
  const auto *p = reinterpret_cast<const std::uint8_t *>(v.data());
  out.assign(p, p + v.size() * sizeof(T));
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char *web_json() { return json.c_str(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t *web_out() { return out.data(); }
EMSCRIPTEN_KEEPALIVE int web_out_size() { return static_cast<int>(out.size()); }

// {"kind"} and for a picture {"format", "width", "height", "refused"} or
// {"error"}: 0 for a picture that may be decoded, 1 otherwise.
EMSCRIPTEN_KEEPALIVE int web_declared(const std::uint8_t *bytes, int size) {
  long long w = 0, h = 0;
  std::string format;
  const std::string kind = web::kind_of(bytes, static_cast<std::size_t>(size));
  const std::string why = web::declared_size(bytes, static_cast<std::size_t>(size), w, h, format);
  if (!why.empty()) {
    json = "{\"kind\":" + quoted(kind) + ",\"error\":" + quoted(why) + "}";
    return 1;
  }
  const std::string refused = web::size_refusal(w, h);
  json = "{\"kind\":\"picture\",\"format\":" + quoted(format) + ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
         ",\"refused\":" + quoted(refused) + "}";
  return refused.empty() ? 0 : 1;
}

// `options`: klimp-pic's options, one a line. {"error"} when refused.
EMSCRIPTEN_KEEPALIVE int web_check_options(const char *options) {
  const std::string why = web::check_options(lines_of(options));
  json = "{\"error\":" + quoted(why) + "}";
  return why.empty() ? 0 : 1;
}

EMSCRIPTEN_KEEPALIVE int web_default_name(const char *file_name) {
  json = "{\"name\":" + quoted(web::default_name(file_name)) + "}";
  return 0;
}

// The screen in web_out; {"quality", "bytes", "compressed", "fits"}.
EMSCRIPTEN_KEEPALIVE int web_convert(const std::uint8_t *rgba, int width, int height, const char *options) {
  const web::Converted c = web::convert(rgba, width, height, lines_of(options));
  if (!c.error.empty()) {
    json = "{\"error\":" + quoted(c.error) + "}";
    out.clear();
    return 1;
  }
  out = c.screen;
  char text[400];
  std::snprintf(text, sizeof text, "{\"quality\":%.17g,\"bytes\":%d,\"compressed\":%s,\"fits\":%s,", c.quality,
                c.size.bytes, c.size.compressed ? "true" : "false", c.fits ? "true" : "false");
  json = text;
  json += "\"plainFast\":" + quoted(tape::duration_text(c.plain_fast)) +
          ",\"plainSlow\":" + quoted(tape::duration_text(c.plain_slow)) +
          ",\"packedFast\":" + quoted(tape::duration_text(c.packed_fast)) +
          ",\"packedSlow\":" + quoted(tape::duration_text(c.packed_slow)) + "}";
  return 0;
}

// The screen's RGB pixels in web_out: 240 x 200, or with `shaped` at the
// Oric's pixel shape (800 x 600).
EMSCRIPTEN_KEEPALIVE int web_render(const std::uint8_t *screen, int shaped) {
  const hires::Picture square = hires::render_screen(screen);
  const hires::Picture p = shaped != 0 ? hires::at_pixel_shape(square) : square;
  out = p.rgb;
  json = "{\"width\":" + std::to_string(p.width) + ",\"height\":" + std::to_string(p.height) + "}";
  return 0;
}

// klimp-pic's record of a screen in web_out.
EMSCRIPTEN_KEEPALIVE int web_screen_record(const char *name, const std::uint8_t *screen, int size) {
  out = web::screen_record(name, bytes_of(screen, size));
  json = "{}";
  return 0;
}

// klimp's output in web_out; its messages went to standard output.
EMSCRIPTEN_KEEPALIVE int web_compress(const std::uint8_t *tap, int size, const char *option) {
  const int status = web::compress(bytes_of(tap, size), option, out);
  json = "{\"status\":" + std::to_string(status) + "}";
  return status;
}

EMSCRIPTEN_KEEPALIVE int web_list(const std::uint8_t *tap, int size, const char *file) {
  const int status = web::list(bytes_of(tap, size), file);
  json = "{\"status\":" + std::to_string(status) + "}";
  return status;
}

// The records one after the other in web_out; {"error", "records":
// [{"name", "kind", "size"}]}.
EMSCRIPTEN_KEEPALIVE int web_split(const std::uint8_t *tap, int size, const char *file) {
  std::vector<web::Piece> records;
  const std::string why = web::split(bytes_of(tap, size), file, records);
  out.clear();
  json = "{\"error\":" + quoted(why) + ",\"records\":[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) json += ",";
    json += "{\"name\":" + quoted(records[i].name) + ",\"kind\":" + quoted(records[i].kind) +
            ",\"size\":" + std::to_string(records[i].bytes.size()) + "}";
    out.insert(out.end(), records[i].bytes.begin(), records[i].bytes.end());
  }
  json += "]}";
  return why.empty() ? 0 : 1;
}

// The pictures one after the other in web_out (RGB);
// {"status", "pictures": [{"file", "width", "height"}]}.
EMSCRIPTEN_KEEPALIVE int web_draw(const std::uint8_t *tap, int size, const char *file, int square_pixels) {
  std::vector<web::Drawn> drawn;
  const int status = web::draw(bytes_of(tap, size), file, square_pixels != 0, drawn);
  out.clear();
  json = "{\"status\":" + std::to_string(status) + ",\"pictures\":[";
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    if (i > 0) json += ",";
    json += "{\"file\":" + quoted(drawn[i].file) + ",\"width\":" + std::to_string(drawn[i].width) +
            ",\"height\":" + std::to_string(drawn[i].height) + "}";
    out.insert(out.end(), drawn[i].rgb.begin(), drawn[i].rgb.end());
  }
  json += "]}";
  return status;
}

// The tape's sound at `rate`: with `as_wav` klimp-wav's WAV file in web_out,
// else the float samples. {"rate", "samples", "records": [{"name", "first",
// "samples"}]} or {"error"}.
EMSCRIPTEN_KEEPALIVE int web_sound(const std::uint8_t *tap, int size, int slow, int rate, int as_wav) {
  const web::Sound s = web::sound(bytes_of(tap, size), slow != 0, rate);
  if (!s.error.empty()) {
    json = "{\"error\":" + quoted(s.error) + "}";
    out.clear();
    return 1;
  }
  if (as_wav != 0) out = web::wav_bytes(s.samples, rate);
  else put_out(s.samples);
  json = "{\"rate\":" + std::to_string(rate) + ",\"length\":" + std::to_string(s.samples.size()) +
         ",\"duration\":" + quoted(tape::duration_text(static_cast<double>(s.samples.size()) / rate)) + ",\"records\":[";
  for (std::size_t i = 0; i < s.records.size(); ++i) {
    if (i > 0) json += ",";
    json += "{\"name\":" + quoted(s.records[i].name) + ",\"first\":" + std::to_string(s.records[i].first) +
            ",\"samples\":" + std::to_string(s.records[i].samples) + "}";
  }
  json += "]}";
  return 0;
}

namespace {

int decoded(const web::Recovered &r) {
  if (!r.error.empty()) {
    json = "{\"error\":" + quoted(r.error) + "}";
    out.clear();
    return 1;
  }
  out = r.tap;
  json = "{\"found\":" + std::to_string(r.found) + ",\"clean\":" + std::to_string(r.clean) +
         ",\"damaged\":" + std::to_string(r.damaged) + ",\"written\":" + std::to_string(r.written) + ",\"lines\":[";
  for (std::size_t i = 0; i < r.lines.size(); ++i) json += (i > 0 ? "," : "") + quoted(r.lines[i]);
  json += "]}";
  return 0;
}

}  // namespace

// A WAV file's records in web_out (a TAP file); {"found", "clean",
// "damaged", "written", "lines"} or {"error"}; status 2 when the bytes are
// no WAV file at all (the page then lets the browser decode them).
EMSCRIPTEN_KEEPALIVE int web_decode_wav(const std::uint8_t *bytes, int size, int keep_damaged) {
  int rate = 0;
  std::vector<std::vector<float>> channels;
  const std::string why = web::read_wav(bytes, static_cast<std::size_t>(size), rate, channels);
  if (why == "not a WAV file") {
    json = "{\"error\":" + quoted(why) + "}";
    return 2;
  }
  if (!why.empty()) {
    json = "{\"error\":" + quoted(why) + "}";
    return 1;
  }
  return decoded(web::decode(channels, rate, keep_damaged != 0));
}

// The same for samples the browser decoded: `count` channels of `frames`
// samples each, one channel after the other.
EMSCRIPTEN_KEEPALIVE int web_decode_samples(const float *samples, int frames, int count, int rate, int keep_damaged) {
  std::vector<std::vector<float>> channels;
  for (int c = 0; c < count; ++c)
    channels.emplace_back(samples + static_cast<std::size_t>(c) * static_cast<std::size_t>(frames),
                          samples + static_cast<std::size_t>(c + 1) * static_cast<std::size_t>(frames));
  return decoded(web::decode(channels, rate, keep_damaged != 0));
}

}  // extern "C"
