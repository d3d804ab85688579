// klimp-pic: PNG and JPEG pictures into Oric HIRES screens, written as
// plain screen records of a TAP file for klimp to compress.
//
// Every picture is read and converted before anything is written, so a bad
// image leaves no output behind; when an output cannot be written, every
// output of the run is removed. All messages go to standard output, as klimp's and
// klimp-view's do: one line per picture, one line per error. Exit statuses:
// pic/exit_status.h.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hires/layout.h"
#include "hires/render.h"
#include "image/decode.h"
#include "image/png_write.h"
#include "pic/exit_status.h"
#include "pic/options.h"
#include "picture/budget.h"
#include "picture/fit.h"
#include "picture/quality.h"
#include "picture/search.h"
#include "tap/records.h"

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
  std::printf("klimp-pic: %s: %s\n", tap::printable_name(file).c_str(), tap::printable_name(why).c_str());
  std::fflush(stdout);
}

// Writes `bytes` to `path`; removes what was written when that fails.
bool write_file(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    fail(path, std::string("cannot create: ") + std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int saved = errno;
  if (std::fclose(f) != 0 || !written) {
    fail(path, std::string("cannot write: ") + std::strerror(written ? errno : saved));
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  const std::string wrong = pic::parse(std::vector<std::string>(argv + 1, argv + argc), o);
  if (o.help) {
    std::fputs(pic::help_text(), stdout);
    return pic::exit_status::all_well;
  }
  if (!wrong.empty()) {
    std::printf("klimp-pic: %s (klimp-pic --help lists the options)\n", tap::printable_name(wrong).c_str());
    return pic::exit_status::usage;
  }
  picture::Settings settings = o.settings;
  if (o.fast) settings = picture::fast_settings(settings);

  std::vector<Converted> done;
  for (const std::string &path : o.images) {
    const auto started = std::chrono::steady_clock::now();
    picture::Raster raster;
    const std::string why = image::read_file(path, raster);
    if (!why.empty()) {
      fail(path, why);
      return pic::exit_status::bad_file;
    }
    const picture::Placement where =
        picture::place(picture::turned_width(raster), picture::turned_height(raster), o.shape);
    const picture::Image target = picture::resample(raster, where);
    const std::string placed = placement_text(raster, where, o.shape);
    raster = {};
    Converted c;
    c.name = o.name.empty() ? pic::default_name(path) : o.name;
    bool fits = true;
    if (o.max_bytes > 0) {
      picture::Budgeted b = picture::convert_within(target, settings, o.max_bytes);
      c.screen = std::move(b.screen);
      c.size = b.size;
      fits = b.fits;
    } else {
      c.screen = picture::convert(target, settings);
      c.size = picture::klimp_size(c.screen);
    }
    if (!fits) {
      char text[160];
      std::snprintf(text, sizeof text, "no screen fits in %d bytes (the smallest found takes %d)", o.max_bytes,
                    c.size.bytes);
      fail(path, text);
      return pic::exit_status::too_large;
    }
    const double figure = picture::quality(target, picture::screen_image(c.screen.data()));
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
  }

  std::vector<std::uint8_t> tape;
  for (const Converted &c : done) {
    std::uint8_t header[tap::HEADER_SIZE];
    tap::make_header(header, hires::PICTURE_FIRST, hires::PICTURE_LAST, 0x80, 0);
    const std::vector<std::uint8_t> record = tap::record_bytes(header, c.name, c.screen);
    tape.insert(tape.end(), record.begin(), record.end());
  }
  // All outputs or none: when one cannot be written, those written before
  // it go too.
  std::vector<std::string> written;
  auto give_up = [&written]() {
    for (const std::string &path : written) std::remove(path.c_str());
    return pic::exit_status::bad_file;
  };
  if (!write_file(o.output, tape)) return give_up();
  written.push_back(o.output);
  const int count = static_cast<int>(done.size());
  for (int i = 0; i < count; ++i) {
    const Converted &c = done[static_cast<std::size_t>(i)];
    if (!o.preview.empty()) {
      const std::string path = pic::numbered(o.preview, i, count);
      const hires::Picture square = hires::render_screen(c.screen.data());
      const hires::Picture shown = o.square_pixels ? square : hires::at_pixel_shape(square);
      const std::string why = image::write_png(path, shown.width, shown.height, shown.rgb);
      if (!why.empty()) {
        fail(path, "cannot write: " + why);
        return give_up();
      }
      written.push_back(path);
    }
    if (!o.raw.empty()) {
      const std::string path = pic::numbered(o.raw, i, count);
      if (!write_file(path, c.screen)) return give_up();
      written.push_back(path);
    }
  }
  return pic::exit_status::all_well;
}
