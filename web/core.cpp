/*
 * Runs the command-line tools' own code on byte buffers: a TAP buffer is opened as an in-memory
 * stream, passed to the reader or tool concerned, and the outcome is gathered into vectors and
 * texts. A conversion goes from pixels to a screen, then through the plain and the compressed TAP
 * record to the times on tape. In the other direction, recorded samples are decoded back into TAP
 * bytes. The one piece of state that outlives a call is the pointer through which write_png()
 * finds the vector of the draw() in progress.
 */
#include "web/core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "driver/exit_status.h"
#include "driver/run.h"
#include "hires/layout.h"
#include "image/decode.h"
#include "pic/options.h"
#include "pic/screen_record.h"
#include "picture/fit.h"
#include "picture/quality.h"
#include "picture/search.h"
#include "tap/records.h"
#include "tape/decoder.h"
#include "tape/synth.h"
#include "tape/timing.h"
#include "view/commands.h"
#include "view/exit_status.h"
#include "view/messages.h"
#include "view/picture.h"
#include "wav/decode_text.h"
#include "wav/tap_input.h"

namespace web {

namespace {

// A byte buffer as a read-only stream; nullptr for an empty one, which
// fmemopen refuses.
std::FILE *reading(const Bytes &bytes) {
  static const std::uint8_t none = 0;
  // The cast is sound because the mode only reads. The stream borrows the buffer, which must
  // outlive it.
  return fmemopen(const_cast<std::uint8_t *>(bytes.empty() ? &none : bytes.data()), bytes.empty() ? 0 : bytes.size(),
                  "rb");
}

}  // namespace

namespace {

std::string parse_options(const std::vector<std::string> &options, pic::Options &o) {
  std::vector<std::string> args = options;
  // klimp-pic's command line wants the files too.
  args.push_back("picture.png");
  args.push_back("out.tap");
  return pic::parse(args, o);
}

}  // namespace

std::string check_options(const std::vector<std::string> &options) {
  pic::Options o;
  return parse_options(options, o);
}

std::string default_name(const std::string &file_name) { return pic::default_name(file_name); }

// Options and size are settled before a pixel is copied; each refusal returns early with only the
// error set. `rgba` must hold width * height * 4 bytes.
Converted convert(const std::uint8_t *rgba, int width, int height, const std::vector<std::string> &options) {
  Converted c;
  pic::Options o;
  c.error = parse_options(options, o);
  if (!c.error.empty()) return c;
  if (width <= 0 || height <= 0) {
    c.error = "a picture without pixels";
    return c;
  }
  // size_refusal() divides by the height, so the test for a positive size has to come first.
  c.error = size_refusal(width, height);
  if (!c.error.empty()) return c;
  picture::Settings settings = o.settings;
  if (o.fast) settings = picture::fast_settings(settings);
  picture::Raster raster;
  raster.width = width;
  raster.height = height;
  raster.rgba.assign(rgba, rgba + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // The placement is worked out from the turned sizes, because the options may turn the picture.
  const picture::Placement where =
      picture::place(picture::turned_width(raster), picture::turned_height(raster), o.shape);
  const picture::Image target = picture::resample(raster, where);
  // The source pixels are no longer needed, and giving them back here keeps them out of memory
  // during the search.
  raster = {};
  std::vector<picture::Lab> blurred_target;  // from the search, when it hands it on
  if (o.max_bytes > 0) {
    picture::Budgeted b = picture::convert_within(target, settings, o.max_bytes);
    c.screen = std::move(b.screen);
    c.size = b.size;
    c.fits = b.fits;
  } else {
    c.screen = picture::convert(target, settings, nullptr, &blurred_target);
    c.size = picture::klimp_size(c.screen);
  }
  const picture::Image shown = picture::screen_image(c.screen.data());
  // The search under a byte limit does not fill blurred_target, so there the quality is measured
  // from the target itself.
  c.quality = blurred_target.empty() ? picture::quality(target, shown) : picture::quality_of(blurred_target, shown);
  const Bytes plain = screen_record(o.name.empty() ? "PICTURE" : o.name, c.screen);
  Bytes packed;
  // The status is not looked at: if nothing comes out, `packed` stays empty and both its times are
  // -1.
  compress(plain, "", packed);
  c.plain_fast = tape_seconds(plain, false);
  c.plain_slow = tape_seconds(plain, true);
  c.packed_fast = tape_seconds(packed, false);
  c.packed_slow = tape_seconds(packed, true);
  return c;
}

double tape_seconds(const Bytes &tap, bool slow) {
  std::FILE *in = reading(tap);
  if (in == nullptr) return -1;
  long long units = 0;
  const std::string why = wav::read_tap(in, [&](const tape::Record &r, bool) {
    units += tape::record_units(r, slow ? tape::Speed::slow : tape::Speed::fast);
  });
  std::fclose(in);
  // A fault in a later record discards the units already added up: the answer is the whole tape or
  // -1.
  return why.empty() ? tape::seconds(units) : -1;
}

Bytes screen_record(const std::string &name, const Bytes &screen) { return pic::screen_record(name, screen); }

int compress(const Bytes &tap, const std::string &option, Bytes &out) {
  out.clear();
  char *written = nullptr;
  std::size_t written_size = 0;
  std::FILE *in = reading(tap);
  std::FILE *o = open_memstream(&written, &written_size);
  int status = klimp::exit_status::stopped;
  if (in != nullptr && o != nullptr) {
    // The streams are not touched here after this call. open_memstream() brings `written` and
    // `written_size` up to date only at a flush or a close, so one must have happened before they
    // are read below.
    status = klimp::convert_streams(in, o, "tape.tap", "klimp.tap", option.c_str());
  } else {
    if (in != nullptr) std::fclose(in);
    if (o != nullptr) std::fclose(o);
  }
  if (written != nullptr) {
    out.assign(written, written + written_size);
    // The buffer of open_memstream() belongs to the caller and comes from malloc.
    std::free(written);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

namespace {

// A klimp-view command over `tap`, as its main() runs one: a file that is
// no TAP file is its error line and status; the messages are flushed.
int view_command(const Bytes &tap, const std::string &file,
                 const std::function<int(view::TapReader &, view::CycleBudget &)> &command) {
  view::TapReader reader;
  int status;
  const std::string why = reader.open(reading(tap), file);
  if (!why.empty()) {
    view::error_line(file, why);
    status = view::exit_status::usage;
  } else {
    view::CycleBudget budget;
    status = command(reader, budget);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace

int list(const Bytes &tap, const std::string &file) {
  return view_command(tap, file, [](view::TapReader &r, view::CycleBudget &b) { return view::list(r, b); });
}

std::string split(const Bytes &tap, const std::string &file, std::vector<Piece> &records) {
  records.clear();
  view::TapReader reader;
  std::string why = reader.open(reading(tap), file);
  if (!why.empty()) return why;
  view::Record r;
  int got;
  // 1 is a record and a negative value a fault, for which the reader has the reason; anything else
  // is the plain end.
  while ((got = reader.next(r)) == 1) {
    Piece p;
    p.name = tap::printable_name(r.name);
    p.kind = view::kind_name(r.kind);
    // Built from the name as read, not from the printable one, which is for display.
    p.bytes = tap::record_bytes(r.header, r.name, r.data);
    records.push_back(std::move(p));
  }
  return got < 0 ? reader.why() : "";
}

namespace {

// Where write_png() puts its pictures, as its parameters have no place for the caller's vector.
// Set only while draw() runs, so one draw() must end before another begins.
std::vector<Drawn> *drawing = nullptr;

}  // namespace

int draw(const Bytes &tap, const std::string &file, bool square_pixels, std::vector<Drawn> &drawn) {
  drawn.clear();
  drawing = &drawn;
  const int status = view_command(tap, file, [&](view::TapReader &r, view::CycleBudget &b) {
    return view::png("screens", r, b, square_pixels);
  });
  drawing = nullptr;
  return status;
}

// Reads the tape twice: the first pass only checks, the second makes the samples and notes where
// each record starts. The lengths are filled in afterwards, from one start to the next.
Sound sound(const Bytes &tap, bool slow, int rate) {
  Sound s;
  s.rate = rate;
  if (rate < tape::Synth::MIN_RATE || rate > tape::Synth::MAX_RATE) {
    s.error = "the sample rate must be from 8000 to 96000 Hz";
    return s;
  }
  const tape::Speed speed = slow ? tape::Speed::slow : tape::Speed::fast;
  std::FILE *in = reading(tap);
  if (in == nullptr) {
    s.error = "cannot be read";
    return s;
  }
  // Every record is checked before a sample is made, as klimp-wav does.
  s.error = wav::read_tap(in, [](const tape::Record &, bool) {});
  if (s.error.empty()) {
    std::rewind(in);
    tape::Synth synth(rate, speed, [&](const float *samples, std::size_t n) {
      s.samples.insert(s.samples.end(), samples, samples + n);
    });
    s.error = wav::read_tap(in, [&](const tape::Record &r, bool) {
      Sound::Piece piece;
      piece.name = tap::printable_name(r.name);
      // The record's silence starts where the sound so far ends.
      piece.first = synth.units() * rate / tape::UNITS_PER_SECOND;
      // Moves units() on, so the start of the piece had to be taken before it. With units() at
      // half of UNITS_PER_SECOND and a rate of 44100, that start is 22050.
      synth.record(r);
      s.records.push_back(piece);
    });
    // Has to come before the lengths are worked out, since the last piece runs to the end of the
    // samples.
    synth.finish();
    for (std::size_t i = 0; i < s.records.size(); ++i) {
      // Pieces that start at 0 and 1000 in a sound of 2500 samples get 1000 and 1500.
      const long long next = i + 1 < s.records.size() ? s.records[i + 1].first : static_cast<long long>(s.samples.size());
      s.records[i].samples = next - s.records[i].first;
    }
  }
  std::fclose(in);
  if (!s.error.empty()) {
    // A second pass that fails midway would otherwise leave half a sound beside its error.
    s.samples.clear();
    s.records.clear();
  }
  return s;
}

namespace {

using wav::Heard;

Heard listen(const std::vector<float> &samples, int rate) {
  Heard h;
  tape::Decoder decoder(rate, [&](const tape::Decoded &d) {
    h.records.push_back(d);
    if (!d.damaged()) ++h.clean;
    h.faults += d.fault_count;
  });
  constexpr std::size_t BLOCK = 1 << 16;
  // 150000 samples go in as 65536, 65536 and 18928.
  for (std::size_t i = 0; i < samples.size(); i += BLOCK)
    decoder.feed(samples.data() + i, std::min(BLOCK, samples.size() - i));
  decoder.finish();
  return h;
}

}  // namespace

Recovered decode(const std::vector<std::vector<float>> &channels, int rate, bool keep_damaged) {
  Recovered out;
  if (channels.empty()) {
    out.error = "holds no sound";
    return out;
  }
  if (rate < tape::Decoder::MIN_RATE) {
    out.error = "its sample rate (" + std::to_string(rate) + " Hz) is below " +
                std::to_string(tape::Decoder::MIN_RATE) + " Hz, too low for the tape's waves";
    return out;
  }
  // The channel that carries the tape: the one that decodes best.
  Heard best;
  std::size_t chosen = 0;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    Heard h = listen(channels[c], rate);
    // The first channel is taken whatever it gave, as `best` holds no result to compare with yet.
    if (c == 0 || h.better_than(best)) {
      best = std::move(h);
      chosen = c;
    }
  }
  if (best.records.empty()) {
    out.error = "no Oric tape signal found";
    return out;
  }
  if (channels.size() > 1)
    out.lines.push_back(wav::channel_name(static_cast<int>(chosen) + 1, static_cast<int>(channels.size())) +
                        ", the one that decodes best");
  for (const tape::Decoded &d : best.records) {
    // Counted before judge() is called, so records are numbered from 1 and the damaged ones keep
    // their place.
    ++out.found;
    if (d.damaged()) ++out.damaged;
    else ++out.clean;
    const wav::Judged j = wav::judge(out.found, d, keep_damaged);
    out.lines.push_back(j.line);
    for (const std::string &f : wav::fault_lines(d)) out.lines.push_back(f);
    if (j.write) {
      // What goes to the TAP is the record judge() returns, not the decoded one it was given.
      const Bytes bytes = wav::tap_bytes(j.record);
      out.tap.insert(out.tap.end(), bytes.begin(), bytes.end());
      ++out.written;
    }
  }
  return out;
}

}  // namespace web

// klimp-view's --png hands each picture here: on the page they are kept
// in memory for the caller of draw().
std::string view::write_png(const std::string &, const std::string &name, const hires::Picture &picture) {
  // An empty text means success to the caller, so a call from outside draw() has to answer with
  // words.
  if (web::drawing == nullptr) return "no picture is being drawn";
  web::Drawn d;
  d.file = name;
  d.width = picture.width;
  d.height = picture.height;
  d.rgb = picture.rgb;
  web::drawing->push_back(std::move(d));
  return "";
}
