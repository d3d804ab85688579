/*
 * Passes decoded rows straight to a resampler, so that the fitted picture grows while the file is
 * read. The calls depend on their order: reduction() stores the size and placement that begin()
 * builds the resampler from, and row() and finish() use that resampler without testing that it
 * exists. Running out of memory becomes false in these calls, and why() gives the text for it.
 */
#include "image/fitted.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

namespace image {

namespace {

class ToScreen : public RowSink {
 public:
  ToScreen(picture::Shape shape, Fitted &out) : shape_(shape), out_(out) {}
  int reduction(int width, int height, int orientation) override {
    out_.stored = {width, height, {}, orientation};
    // The turned size decides the placement, while the divisor is worked out from the stored size
    // with the orientation beside it.
    out_.where = picture::place(picture::turned_width(out_.stored), picture::turned_height(out_.stored), shape_);
    out_.divisor = picture::reduction(width, height, orientation, out_.where);
    return out_.divisor;
  }
  bool begin(int width, int height) override {
    // A PNG comes at full size whatever was asked.
    if (width == out_.stored.width && height == out_.stored.height) out_.divisor = 1;
    try {
      resampler_.emplace(out_.stored.width, out_.stored.height, out_.stored.orientation, out_.where, width, height);
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }
  bool row(const std::uint8_t *rgba) override {
    try {
      resampler_->row(rgba);
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }
  std::string why() const override { return "not enough memory for the picture"; }

  bool finish() {
    try {
      out_.target = resampler_->finish();
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }

 private:
  picture::Shape shape_;
  Fitted &out_;
  std::optional<picture::Resampler> resampler_;
};

}  // namespace

std::string decode_fitted(std::FILE *in, picture::Shape shape, Fitted &out, long long max_pixels) {
  ToScreen sink(shape, out);
  const std::string why = decode(in, sink, max_pixels);
  // A failed decode may never have reached begin(), so finish() must not run after one.
  if (!why.empty()) return why;
  return sink.finish() ? "" : sink.why();
}

std::string read_fitted(const std::string &path, picture::Shape shape, Fitted &out, long long max_pixels) {
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return std::strerror(errno);
  const std::string why = decode_fitted(in, shape, out, max_pixels);
  std::fclose(in);
  return why;
}

}  // namespace image
