/*
 * Tells a PNG from a JPEG by its first bytes and sends it as RGBA rows to a RowSink, or returns a
 * text saying why it could not. decode() picks the decoder, which calls the sink's reduction(),
 * begin() and row() in that order. An error inside either library jumps back to the setjmp of the
 * decoder that called it, which frees the library's state and words the reason. Damage can show
 * after rows have been handed over, so what a sink gathered counts only once the returned text is
 * empty. WholePicture is the sink that fills a Raster.
 */
#include "image/decode.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <new>
#include <vector>

#include "image/exif.h"

namespace image {

namespace {

using picture::Raster;

constexpr std::size_t MESSAGE_SIZE = 200;

// Called once a limit is known to be passed, and works out which one to name. With 100 million
// pixels accepted, 2000000x10 is only 20 million, so the side is to blame; 20000x20000 is 400
// million, so the pixel count is.
std::string too_large(long long w, long long h, long long max_pixels) {
  char text[MESSAGE_SIZE];
  // Each side first: two sides near 2^32 multiply past any 64-bit number.
  const bool many = w > max_pixels || h > max_pixels || w * h > max_pixels;
  if (!many)
    std::snprintf(text, sizeof text, "%lldx%lld pixels, a side longer than the %lld accepted", w, h, MAX_SIDE);
  else
    std::snprintf(text, sizeof text, "%lldx%lld pixels, more than the %lld million accepted", w, h, max_pixels / 1000000);
  return text;
}

// --- PNG ----------------------------------------------------------------------

struct PngState {
  // One PngState serves libpng both as error pointer and as read pointer. The message is a copy,
  // so that it can still be read after the png struct is destroyed.
  std::FILE *in;
  char message[MESSAGE_SIZE];
};

// libpng requires that its error handler does not return. The jump lands in the setjmp made on
// this same png struct, so each function that creates one must call setjmp before it reads
// anything.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto *s = static_cast<PngState *>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", message);
  png_longjmp(png, 1);
}

// Leaves the message alone, so that it holds nothing but the text of the error that ended the
// decoding.
void png_ignore_warning(png_structp, png_const_charp) {}

// A short read never returns to libpng with a half-filled buffer: png_error jumps out.
void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto *s = static_cast<PngState *>(png_get_io_ptr(png));
  if (std::fread(out, 1, n, s->in) != n) png_error(png, std::ferror(s->in) ? "read error" : "the file ends early (truncated)");
}

// libpng takes a palette index beyond the palette for black, and its own
// check of them does not run while reading: the indices are read once
// without any transform and checked here, before the picture is decoded.
// `row` is the caller's, for the destructor's sake.
bool png_indices_fit(PngState &state, std::vector<png_byte> &row, std::string &why) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_ignore_warning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    // Either creation may have failed; libpng accepts a null png here.
    png_destroy_read_struct(&png, nullptr, nullptr);
    why = "not enough memory for the picture";
    return false;
  }
  // png and info got their values before setjmp and are not assigned between it and a jump, so
  // they are still valid to destroy here. A local changed after setjmp would have no dependable
  // value.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    why = std::string("bad PNG: ") + state.message;
    return false;
  }
  png_set_read_fn(png, &state, png_read_bytes);
  png_read_info(png, info);
  png_colorp palette = nullptr;
  int colours = 0;
  png_get_PLTE(png, info, &palette, &colours);
  // Gives each index a byte of its own, without looking it up in the palette. Left packed, two
  // 4-bit indices 3 and 10 would be read as the single number 58.
  png_set_packing(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Pixels that a pass does not touch keep this zero or an index counted earlier, so they cannot
  // raise `highest` wrongly.
  row.assign(png_get_rowbytes(png, info), 0);
  const png_uint_32 h = png_get_image_height(png, info);
  int highest = 0;
  // Interlaced, each pass adds its pixels to the row: every index of the
  // file passes through it.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, row.data(), nullptr);
      for (png_byte index : row) highest = std::max(highest, static_cast<int>(index));
    }
  png_destroy_read_struct(&png, &info, nullptr);
  // Indices count from 0: with 16 colours, 15 is the last that fits. The file now stands past its
  // picture data, and the caller must rewind it before decoding.
  if (highest < colours) return true;
  char text[MESSAGE_SIZE];
  std::snprintf(text, sizeof text, "bad PNG: palette index %d beyond the palette's %d colours", highest, colours);
  why = text;
  return false;
}

// libpng's own words for an allocation that failed.
bool out_of_memory(const char *message) { return strstr(message, "memory") != nullptr; }

// libpng reports errors as text without a code, so a lack of memory can only be told by its
// wording; jpeg_reason has message codes to go by.
std::string png_reason(const PngState &state) {
  return out_of_memory(state.message) ? std::string("not enough memory for the picture")
                                      : std::string("bad PNG: ") + state.message;
}

// Everything libpng may jump out of happens in here; the objects with
// destructors (the row, the whole picture of an interlaced file) belong to
// the caller.
bool decode_png(PngState &state, RowSink &sink, std::vector<png_byte> &row, std::vector<png_byte> &whole,
                long long max_pixels, std::string &why) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_ignore_warning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    why = "not enough memory for the picture";
    return false;
  }
  // Reached by a jump from any libpng call below, including those made after rows have gone to the
  // sink.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    why = png_reason(state);
    return false;
  }
  png_set_read_fn(png, &state, png_read_bytes);
  // What libpng calls benign is damage all the same: an error, as
  // libjpeg's warnings are.
  png_set_benign_errors(png, 0);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (static_cast<long long>(w) * h > max_pixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    why = too_large(w, h, max_pixels);
    return false;
  }
  // The colour type as stored, read before the transforms, which bring every kind of file to four
  // bytes a pixel. A 16-bit grey pixel is scaled to one byte, spread to three, then given the
  // filler as alpha. A file with tRNS gets no filler, because png_set_expand has already made its
  // alpha.
  const int colour = png_get_color_type(png, info);
  png_set_expand(png);
  png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Output sRGB; a file without gAMA is taken as sRGB already.
  png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The buffers below are sized for exactly w * 4 bytes a row, so any other layout has to stop
  // here, before libpng writes into them.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(w) * 4) png_error(png, "unexpected row layout");
  const bool interlaced = passes > 1;
  // The divisor is ignored, as PNG rows come at full size, but the call must still be made: it
  // tells the sink the size and the orientation (1, as stored).
  sink.reduction(static_cast<int>(w), static_cast<int>(h), 1);
  bool taken = sink.begin(static_cast<int>(w), static_cast<int>(h));
  if (taken) {
    // Caught here and not further up, because the png struct must be destroyed before leaving.
    try {
      // Interlaced, each pass fills in more of every row: only the whole
      // picture is complete, at the last pass.
      if (interlaced) whole.resize(static_cast<std::size_t>(w) * h * 4);
      else row.resize(static_cast<std::size_t>(w) * 4);
    } catch (const std::bad_alloc &) {
      png_destroy_read_struct(&png, &info, nullptr);
      why = "not enough memory for the picture";
      return false;
    }
  }
  // A file that is not interlaced has one pass, and its rows go to the sink as they are read, all
  // through the same buffer. An interlaced one only fills `whole` here.
  for (int pass = 0; taken && pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y) {
      png_bytep at = interlaced ? &whole[static_cast<std::size_t>(y) * w * 4] : row.data();
      png_read_row(png, at, nullptr);
      if (!interlaced && !sink.row(at)) {
        taken = false;
        break;
      }
    }
  for (png_uint_32 y = 0; taken && interlaced && y < h; ++y) taken = sink.row(&whole[static_cast<std::size_t>(y) * w * 4]);
  // Reads on to the end of the file, so that damage or truncation after the last row is still an
  // error, although the sink has all its rows by then. Skipped when the sink stopped, since the
  // rest of the picture is unread.
  if (taken) png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!taken) why = sink.why();
  return taken;
}

// --- JPEG ---------------------------------------------------------------------

struct JpegError {
  // Must stay the first member: libjpeg knows only this part, and jpeg_fail casts its address back
  // to the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's own handler, which would end the program. The text is made before the jump,
// while the message's parameters are still in place.
[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto *e = reinterpret_cast<JpegError *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings mean damaged data (a truncated file among them, which libjpeg
// would otherwise fill with grey): they stop the decoding too.
void jpeg_message(j_common_ptr cinfo, int level) {
  // Negative levels are warnings; the others are trace messages, which are dropped.
  if (level < 0) jpeg_fail(cinfo);
}

// libjpeg's own version prints to standard error.
void jpeg_silent(j_common_ptr) {}

// Needs the APP1 markers that jpeg_save_markers asks for before the header is read. Other data can
// stand in APP1 too, so blocks without the Exif prefix are passed over; the first that has it
// decides, and without one the answer is 1.
int orientation_of(jpeg_decompress_struct &cinfo) {
  static const std::uint8_t prefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length > sizeof prefix && std::memcmp(m->data, prefix, sizeof prefix) == 0)
      return exif_orientation(m->data + sizeof prefix, m->data_length - sizeof prefix);
  return 1;
}

std::string jpeg_reason(const JpegError &err, const jpeg_decompress_struct &cinfo) {
  // Past JPEG_MAX_MEMORY libjpeg asks for a backing store it does not have.
  if (err.mgr.msg_code == JERR_NO_BACKING_STORE) {
    char text[MESSAGE_SIZE];
    std::snprintf(text, sizeof text, "%ux%u pixels, more than a progressive JPEG may have to be decoded in %ld MB (as a baseline JPEG or a PNG it is read row by row)",
                  cinfo.image_width, cinfo.image_height, JPEG_MAX_MEMORY / (1024 * 1024));
    return text;
  }
  if (err.mgr.msg_code == JERR_OUT_OF_MEMORY) return "not enough memory for the picture";
  return std::string("bad JPEG: ") + err.message;
}

bool decode_jpeg(std::FILE *in, JpegError &err, jpeg_decompress_struct &cinfo, RowSink &sink,
                 std::vector<std::uint8_t> &row, std::vector<std::uint8_t> &inks, long long max_pixels,
                 std::string &why) {
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_message;
  err.mgr.output_message = jpeg_silent;
  // Comes before jpeg_create_decompress, which can fail itself. decode() hands over `cinfo`
  // zeroed, so that destroying it then finds nothing to free.
  if (setjmp(err.jump)) {
    why = jpeg_reason(err, cinfo);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Only possible after jpeg_create_decompress, which makes the memory manager.
  cinfo.mem->max_memory_to_use = JPEG_MAX_MEMORY;
  jpeg_stdio_src(&cinfo, in);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  if (static_cast<long long>(cinfo.image_width) * cinfo.image_height > max_pixels) {
    why = too_large(cinfo.image_width, cinfo.image_height, max_pixels);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const int divisor = sink.reduction(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
                                     orientation_of(cinfo));
  // libjpeg scales while it decodes (from the DCT coefficients): much
  // faster than decoding every pixel, and never more than the rows asked.
  cinfo.scale_num = 1;
  // Any other divisor means full size. With 8, 4001x3000 comes as 501x375, so from
  // jpeg_start_decompress on the output sizes count, not the image's.
  cinfo.scale_denom = divisor == 2 || divisor == 4 || divisor == 8 ? static_cast<unsigned>(divisor) : 1;
  // libjpeg turns YCCK into CMYK but neither into RGB, so such files are read as inks and
  // converted below. JCS_EXT_RGBA, from libjpeg-turbo, fills in alpha 255 itself.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const std::size_t w = cinfo.output_width;
  bool taken = sink.begin(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
  if (taken) {
    try {
      row.resize(w * 4);
      if (cmyk) inks.resize(w * 4);
    } catch (const std::bad_alloc &) {
      jpeg_destroy_decompress(&cinfo);
      why = "not enough memory for the picture";
      return false;
    }
  }
  // Adobe's CMYK JPEGs store the inks inverted.
  const bool inverted = cinfo.saw_Adobe_marker;
  while (taken && cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {cmyk ? inks.data() : row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    for (std::size_t x = 0; cmyk && x < w; ++x) {
      int ink[4];
      // Despite its name, `ink` holds the light each ink lets through: 255 is no ink, which is how
      // the inverted files store it.
      for (int c = 0; c < 4; ++c) ink[c] = inverted ? inks[x * 4 + c] : 255 - inks[x * 4 + c];
      // Colour times black, rounded to the nearest: 200 and 128 give (25600 + 127) / 255 = 100.
      for (int c = 0; c < 3; ++c) row[x * 4 + c] = static_cast<std::uint8_t>((ink[c] * ink[3] + 127) / 255);
      row[x * 4 + 3] = 255;
    }
    taken = sink.row(row.data());
  }
  // Finishing is an error in libjpeg while rows are still unread, so a stopped picture is only
  // destroyed.
  if (taken) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (!taken) why = sink.why();
  return taken;
}

// The rows gathered into a whole picture at its full size.
class WholePicture : public RowSink {
 public:
  explicit WholePicture(Raster &out) : out_(out) {}
  // Always asks for full size, and passes the orientation on without turning the picture.
  int reduction(int, int, int orientation) override {
    out_.orientation = orientation;
    return 1;
  }
  // Running out of memory is the one way this sink can fail, which is why why() has a fixed
  // answer. The exception must not leave here: it would skip the decoder's clean-up.
  bool begin(int width, int height) override {
    try {
      out_.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    } catch (const std::bad_alloc &) {
      return false;
    }
    out_.width = width;
    out_.height = height;
    return true;
  }
  bool row(const std::uint8_t *rgba) override {
    // Relies on begin() for the width and the room; `next_` counts the rows, so they must come top
    // first and no more than the height.
    const std::size_t size = static_cast<std::size_t>(out_.width) * 4;
    std::memcpy(&out_.rgba[next_++ * size], rgba, size);
    return true;
  }
  std::string why() const override { return "not enough memory for the picture"; }

 private:
  Raster &out_;
  std::size_t next_ = 0;
};

}  // namespace

std::string decode(std::FILE *in, RowSink &sink, long long max_pixels) {
  std::uint8_t magic[8] = {};
  // A file shorter than eight bytes is no read error: `got` sorts it out below.
  const std::size_t got = std::fread(magic, 1, sizeof magic, in);
  if (std::ferror(in)) return std::strerror(errno);
  if (std::fseek(in, 0, SEEK_SET) != 0) return "cannot seek in the file";
  std::string why;
  if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) {
    // The size stands in the first chunk: checked before libpng reads on.
    std::uint8_t head[29] = {};
    // 29 bytes are the signature (8), the chunk's length and type (4 + 4) and its 13 bytes of
    // data. A file too short for them goes on to libpng, which reports the truncation.
    const bool complete = std::fread(head, 1, sizeof head, in) == sizeof head;
    if (std::fseek(in, 0, SEEK_SET) != 0) return "cannot seek in the file";
    if (complete && std::memcmp(head + 12, "IHDR", 4) == 0) {
      auto u32 = [&](int at) {
        // The first byte is widened before its shift, as 0x80 << 24 would not fit an int. Bytes 0,
        // 0, 3, 32 give 3 * 256 + 32 = 800.
        return static_cast<long long>(head[at]) << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
      };
      // Each side first: two sides near 2^32 multiply past any 64-bit number.
      const long long w = u32(16), h = u32(20);
      // Only PNG needs the test against MAX_SIDE: a JPEG stores its sides in 16 bits, 65535 at
      // most.
      if (w > max_pixels || h > max_pixels || w * h > max_pixels || w > MAX_SIDE || h > MAX_SIDE)
        return too_large(w, h, max_pixels);
    }
    PngState state{in, {}};
    std::vector<png_byte> row, whole;
    // Byte 25 is the colour type. Only palette files pay for the extra reading, which goes through
    // all the picture data once more.
    const bool palette = complete && head[25] == PNG_COLOR_TYPE_PALETTE;
    if (palette && !png_indices_fit(state, row, why)) return why;
    if (palette && std::fseek(in, 0, SEEK_SET) != 0) return "cannot seek in the file";
    if (decode_png(state, sink, row, whole, max_pixels, why)) return "";
  } else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
    JpegError err{};
    jpeg_decompress_struct cinfo{};
    std::vector<std::uint8_t> row, inks;
    if (decode_jpeg(in, err, cinfo, sink, row, inks, max_pixels, why)) return "";
  } else {
    why = got == 0 ? "empty file, not a PNG or JPEG picture" : "not a PNG or JPEG picture";
  }
  return why;
}

std::string decode(std::FILE *in, Raster &out, long long max_pixels) {
  // Emptied before the decoding and again after a failure, when some rows may already be in it.
  out = Raster{};
  WholePicture whole(out);
  const std::string why = decode(in, whole, max_pixels);
  if (!why.empty()) out = Raster{};
  return why;
}

namespace {

// `Into` is a RowSink or a Raster, and its type picks the decode() overload. The file is closed
// here whatever the outcome, as decode() leaves it open.
template <typename Into>
std::string read_path(const std::string &path, Into &into, long long max_pixels) {
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return std::strerror(errno);
  std::string why = decode(in, into, max_pixels);
  std::fclose(in);
  return why;
}

}  // namespace

std::string read_file(const std::string &path, RowSink &sink, long long max_pixels) {
  return read_path(path, sink, max_pixels);
}

std::string read_file(const std::string &path, Raster &out, long long max_pixels) {
  // Needed although decode() clears it too: when the file cannot be opened, decode() is not
  // reached and an earlier picture would remain.
  out = Raster{};
  return read_path(path, out, max_pixels);
}

}  // namespace image
