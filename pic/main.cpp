// klimp-pic: PNG and JPEG pictures into Oric HIRES screens, written as
// plain screen records of a TAP file for klimp to compress.
//
// Every output name is checked first, and every picture is read and
// converted before anything is written, so a bad name or a bad image
// leaves no output behind. One line per picture on standard output, one
// line per error on standard error. Exit statuses: pic/exit_status.h.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "guard/output_file.h"
#include "guard/output_guard.h"
#include "hires/layout.h"
#include "hires/render.h"
#include "image/fitted.h"
#include "image/png_write.h"
#include "pic/exit_status.h"
#include "pic/options.h"
#include "pic/outputs.h"
#include "pic/screen_record.h"
#include "picture/budget.h"
#include "picture/fit.h"
#include "picture/quality.h"
#include "picture/search.h"
#include "tap/records.h"
#include "klimp_version.h"

namespace {

using pic::Options;

struct Converted {
  std::string name;
  std::vector<std::uint8_t> screen;
  picture::KlimpSize size;
  std::string line;  // what is printed for it
};

const char *mode_name(const picture::Settings &s, char *buffer, std::size_t size) {
  switch (s.mode) {
    case picture::Mode::mono: return "mono";
    case picture::Mode::alternate: std::snprintf(buffer, size, "alt %d,%d", s.inks[0], s.inks[1]); return buffer;
    default: return "colour";
  }
}

std::string placement_text(const picture::Raster &r, const picture::Placement &p, picture::Shape shape) {
  char text[160];
  const int w = picture::turned_width(r), h = picture::turned_height(r);
  const char *turned = r.orientation != 1 ? " (turned by its EXIF orientation)" : "";
  switch (shape) {
    case picture::Shape::fit:
      std::snprintf(text, sizeof text, "%dx%d%s fit to %dx%d at %d,%d", w, h, turned, p.width, p.height, p.x, p.y);
      break;
    case picture::Shape::fill:
      std::snprintf(text, sizeof text, "%dx%d%s filled from %.0fx%.0f at %.0f,%.0f", w, h, turned, p.from_width,
                    p.from_height, p.from_x, p.from_y);
      break;
    default: std::snprintf(text, sizeof text, "%dx%d%s stretched", w, h, turned); break;
  }
  return text;
}

void fail(const std::string &file, const std::string &why) {
  std::fprintf(stderr, "klimp-pic: %s: %s\n", tap::printable_name(file).c_str(), tap::printable_name(why).c_str());
}

// Every file the run is to write, in the order they are written.
std::vector<pic::Output> outputs_of(const Options &o) {
  std::vector<pic::Output> out = {{o.output, "the TAP file"}};
  const int count = static_cast<int>(o.images.size());
  for (int i = 0; i < count; ++i) {
    if (!o.preview.empty()) out.push_back({pic::numbered(o.preview, i, count), "--preview"});
    if (!o.raw.empty()) out.push_back({pic::numbered(o.raw, i, count), "--raw"});
  }
  return out;
}

}  // namespace

static int run(int argc, char **argv) {
  // Before any file is opened: no output may become standard output.
  if (!guard::hold_standard_descriptors()) return pic::exit_status::usage;
  // A write past the file-size limit then fails (EFBIG) and is reported as
  // any failed write, instead of the signal ending the run mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  // The stop signals take away the file being written.
  guard::install_signal_handlers();
  Options o;
  const std::string wrong = pic::parse(std::vector<std::string>(argv + 1, argv + argc), o);
  if (o.help) {
    std::fputs(pic::help_text(), stdout);
    return pic::exit_status::all_well;
  }
  if (o.version) {
    std::printf("klimp-pic %s (%s)\n", KLIMP_VERSION_TEXT, KLIMP_VERSION_DATE);
    return pic::exit_status::all_well;
  }
  if (!wrong.empty()) {
    std::fprintf(stderr, "klimp-pic: %s (klimp-pic --help lists the options)\n", tap::printable_name(wrong).c_str());
    return pic::exit_status::usage;
  }
  // Every output is checked before the first picture is read: a name that
  // cannot be written ends the run before the work, not after it.
  const std::vector<pic::Output> outputs = outputs_of(o);
  const std::string clash = pic::clashes(o.images, outputs);
  if (!clash.empty()) {
    std::fprintf(stderr, "klimp-pic: %s\n", tap::printable_name(clash).c_str());
    return pic::exit_status::usage;
  }
  for (const pic::Output &out : outputs) {
    const std::string why = guard::OutputFile::check(out.path);
    if (!why.empty()) {
      fail(out.path, "cannot write: " + why);
      return pic::exit_status::cannot_write;
    }
  }
  picture::Settings settings = o.settings;
  if (o.fast) settings = picture::fast_settings(settings);

  std::vector<Converted> done;
  for (const std::string &path : o.images) {
    // The search and the figure take memory of their own, after the
    // picture has been read.
    try {
      const auto started = std::chrono::steady_clock::now();
      image::Fitted fitted;
      const std::string why = image::read_fitted(path, o.shape, fitted);
      if (!why.empty()) {
        fail(path, why);
        return pic::exit_status::bad_input;
      }
      const picture::Image &target = fitted.target;
      const std::string placed = placement_text(fitted.stored, fitted.where, o.shape);
      Converted c;
      c.name = o.name.empty() ? pic::default_name(path) : o.name;
      bool fits = true;
      std::vector<picture::Lab> blurred_target;  // from the search, when it hands it on
      if (o.max_bytes > 0) {
        picture::Budgeted b = picture::convert_within(target, settings, o.max_bytes);
        c.screen = std::move(b.screen);
        c.size = b.size;
        fits = b.fits;
      } else {
        c.screen = picture::convert(target, settings, nullptr, &blurred_target);
        c.size = picture::klimp_size(c.screen);
      }
      if (!fits) {
        char text[160];
        std::snprintf(text, sizeof text, "no screen fits in %d bytes (the smallest found takes %d)", o.max_bytes,
                      c.size.bytes);
        fail(path, text);
        return pic::exit_status::not_clean;
      }
      const picture::Image shown = picture::screen_image(c.screen.data());
      const double figure = blurred_target.empty() ? picture::quality(target, shown)
                                                   : picture::quality_of(blurred_target, shown);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      char mode[32], size[96], line[512];
      if (c.size.compressed) std::snprintf(size, sizeof size, "klimp %d bytes", c.size.bytes);
      else std::snprintf(size, sizeof size, "klimp: not compressed (%d bytes)", c.size.bytes);
      std::snprintf(line, sizeof line, "%s: %s, %s, %s, quality %.2f, %s, %.2f s", tap::printable_name(path).c_str(), tap::quoted_name(c.name).c_str(),
                    placed.c_str(), mode_name(settings, mode, sizeof mode), figure, size, seconds);
      c.line = line;
      if (!o.quiet) {
        std::printf("%s\n", c.line.c_str());
        std::fflush(stdout);
      }
      done.push_back(std::move(c));
    } catch (const std::bad_alloc &) {
      fail(path, "not enough memory for the picture");
      return pic::exit_status::bad_input;
    }
  }

  std::vector<std::uint8_t> tape;
  for (const Converted &c : done) {
    const std::vector<std::uint8_t> record = pic::screen_record(c.name, c.screen);
    tape.insert(tape.end(), record.begin(), record.end());
  }
  // Each output appears whole or not at all; one that cannot be written
  // ends the run there, and those written before it stay.
  auto write = [](const std::string &path, const pic::Writer &content) {
    const std::string why = guard::write_file(path, content);
    if (!why.empty()) fail(path, "cannot write: " + why);
    return why.empty();
  };
  if (!write(o.output, pic::bytes_writer(tape))) return pic::exit_status::cannot_write;
  const int count = static_cast<int>(done.size());
  for (int i = 0; i < count; ++i) {
    const Converted &c = done[static_cast<std::size_t>(i)];
    if (!o.preview.empty()) {
      const hires::Picture square = hires::render_screen(c.screen.data());
      const hires::Picture shown = o.square_pixels ? square : hires::at_pixel_shape(square);
      const auto png = [&shown](std::FILE *f) {
        errno = 0;
        const std::string why = image::write_png(f, shown.width, shown.height, shown.rgb);
        // The system's reason says more than libpng's "Write Error".
        return !why.empty() && std::ferror(f) && errno != 0 ? std::string(std::strerror(errno)) : why;
      };
      if (!write(pic::numbered(o.preview, i, count), png)) return pic::exit_status::cannot_write;
    }
    if (!o.raw.empty() && !write(pic::numbered(o.raw, i, count), pic::bytes_writer(c.screen)))
      return pic::exit_status::cannot_write;
  }
  return pic::exit_status::all_well;
}

int main(int argc, char **argv) {
#if defined(__GLIBC__)
  // The reading, the search and the figure each make and free buffers of
  // a megabyte or so: kept in the heap rather than mapped and unmapped
  // each time, their pages are faulted in once instead of again for every
  // buffer (a third of the run's page faults). The price is the heap's
  // slack: the peak grows by about half a megabyte, three on the longest
  // pictures.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  // Whatever runs out of memory, the run ends with one line: the file it
  // was working on has said what it could, and nothing half-written stays.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    guard::remove_output();
    std::fprintf(stderr, "klimp-pic: not enough memory\n");
    return pic::exit_status::bad_input;
  }
}
