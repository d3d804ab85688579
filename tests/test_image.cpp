// Reading picture files: every PNG and JPEG form comes out as 8-bit sRGB
// with alpha, JPEG orientation tags are read, and damaged files are errors,
// never crashes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "image/decode.h"
#include "image/exif.h"
#include "image/fitted.h"
#include "picture/fit.h"
#include "tests/support/picture_files.h"

namespace {

using picfiles::Bytes;
using picfiles::PngKind;

// Decodes `bytes` through a memory stream.
std::string decode(const Bytes &bytes, picture::Raster &out, long long max_pixels = image::MAX_PIXELS) {
  // The cast only satisfies fmemopen's signature: mode "rb" never writes to the bytes. The "empty"
  // case passes a length of 0, so it relies on a C library whose fmemopen accepts that; one that
  // refuses gives "fmemopen failed" and the case fails.
  std::FILE *f = fmemopen(const_cast<std::uint8_t *>(bytes.data()), bytes.size(), "rb");
  if (f == nullptr) return "fmemopen failed";
  const std::string why = image::decode(f, out, max_pixels);
  std::fclose(f);
  return why;
}

// A 3 x 2 picture with a distinct colour and alpha per pixel.
picfiles::Pixels sample() {
  picfiles::Pixels p{3, 2, {}};
  // The third pixel is fully transparent yet still blue, so a decoder that clears or premultiplies
  // the colour under alpha 0 fails the forms that carry both colour and alpha.
  const std::uint8_t px[6][4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0},
                                 {10, 20, 30, 255}, {200, 100, 50, 64}, {255, 255, 255, 255}};
  for (const auto &v : px) p.rgba.insert(p.rgba.end(), v, v + 4);
  return p;
}

TEST(Decode, EveryPngFormBecomesRgba) {
  const picfiles::Pixels p = sample();
  struct Case {
    PngKind kind;
    bool interlaced;
    const char *name;
    // With `colour` false all three channels must equal the source's green; with `alpha` false
    // every pixel must come out opaque, whatever alpha the sample held.
    bool colour, alpha;  // what survives the format
  };
  const Case cases[] = {
      {PngKind::rgb, false, "RGB", true, false},           {PngKind::rgba, false, "RGBA", true, true},
      {PngKind::rgba, true, "RGBA interlaced", true, true}, {PngKind::grey, false, "grey", false, false},
      {PngKind::grey_alpha, false, "grey and alpha", false, true}, {PngKind::palette, false, "palette", true, false},
      {PngKind::palette_trns, false, "palette with tRNS", true, true}, {PngKind::rgb16, false, "16-bit RGB", true, false},
  };
  for (const Case &c : cases) {
    picture::Raster r;
    ASSERT_EQ(decode(picfiles::png(p, c.kind, c.interlaced), r), "") << c.name;
    ASSERT_EQ(r.width, 3) << c.name;
    ASSERT_EQ(r.height, 2) << c.name;
    // 3 x 2 pixels of 4 bytes, so rows follow each other without padding. This has to be an
    // ASSERT, because the loop below indexes all 24 bytes.
    ASSERT_EQ(r.rgba.size(), 24u) << c.name;
    EXPECT_EQ(r.orientation, 1);
    for (int i = 0; i < 6; ++i) {
      const std::uint8_t *want = &p.rgba[static_cast<size_t>(i * 4)], *got = &r.rgba[static_cast<size_t>(i * 4)];
      // In the grey forms the fifth pixel, (200, 100, 50), is expected as (100, 100, 100).
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(got[ch], c.colour ? want[ch] : want[1]) << c.name << " pixel " << i;
      EXPECT_EQ(got[3], c.alpha ? want[3] : 255) << c.name << " pixel " << i;
    }
  }
}

TEST(Decode, PngGammaIsHonoured) {
  // A file that says its values are linear (gAMA 1.0): mid-grey 128 in
  // light is sRGB 188 (libpng's power of 2.2 gives 186).
  picture::Raster r;
  ASSERT_EQ(decode(picfiles::png(picfiles::filled(2, 2, 128, 128, 128), PngKind::rgb, false, 1.0), r), "");
  // 185 to 189 takes in both the exact sRGB curve and the plain power, while a decoder that
  // ignores gAMA leaves 128 and fails.
  EXPECT_NEAR(r.rgba[0], 187, 2);
  // Without gAMA the values are taken as sRGB already.
  ASSERT_EQ(decode(picfiles::png(picfiles::filled(2, 2, 128, 128, 128), PngKind::rgb), r), "");
  // Exact, since no conversion should touch the value. The raster still held the previous picture,
  // so this also shows that a decode replaces what was there.
  EXPECT_EQ(r.rgba[0], 128);
}

TEST(Decode, JpegColourGreyAndOrientation) {
  picfiles::Pixels p = picfiles::filled(16, 8, 200, 60, 30);
  picture::Raster r;
  ASSERT_EQ(decode(picfiles::jpeg(p), r), "");
  EXPECT_EQ(r.width, 16);
  EXPECT_EQ(r.height, 8);
  EXPECT_EQ(r.orientation, 1);
  // A single flat colour leaves JPEG only the rounding of its colour conversion and quantising to
  // lose, hence the narrow margin of 3.
  EXPECT_NEAR(r.rgba[0], 200, 3);
  EXPECT_NEAR(r.rgba[1], 60, 3);
  EXPECT_NEAR(r.rgba[2], 30, 3);
  EXPECT_EQ(r.rgba[3], 255);
  // The last argument asks for a grey JPEG. Its one channel carries the green value 60 and has to
  // be spread over red, green and blue alike.
  ASSERT_EQ(decode(picfiles::jpeg(p, 0, false, true), r), "");
  EXPECT_NEAR(r.rgba[0], 60, 2);
  EXPECT_EQ(r.rgba[0], r.rgba[2]);
  // Each of the eight tag values is read in both TIFF byte orders, "II" with the low byte first
  // and "MM" with the high byte first.
  for (int orientation = 1; orientation <= 8; ++orientation)
    for (bool little : {false, true}) {
      ASSERT_EQ(decode(picfiles::jpeg(p, orientation, little), r), "");
      EXPECT_EQ(r.orientation, orientation) << (little ? "II " : "MM ") << orientation;
    }
}

TEST(Exif, MalformedBlocksMeanNoTurn) {
  struct Case {
    Bytes tiff;
    const char *why;
  };
  // Most of these are the good block below with one part spoilt. In "entries past the end" the
  // directory claims five entries but only 10 of the first one's 12 bytes exist, so the 6 that can
  // be seen there must not be believed.
  const Case cases[] = {
      {{}, "empty"},
      {{'M', 'M', 0, 42}, "header cut short"},
      {{'X', 'X', 0, 42, 0, 0, 0, 8}, "no byte order"},
      {{'M', 'M', 0, 43, 0, 0, 0, 8}, "not 42"},
      {{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0}, "directory outside the block"},
      {{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 5, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6}, "entries past the end"},
      {{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 9, 0, 0}, "orientation 9"},
      {{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 4, 0, 0, 0, 1, 0, 6, 0, 0}, "not a SHORT"},
  };
  // An empty vector's data() may be null, so the first case depends on the length being looked at
  // before the pointer is used. The answer 1 is the upright orientation.
  for (const Case &c : cases) EXPECT_EQ(image::exif_orientation(c.tiff.data(), c.tiff.size()), 1) << c.why;
  // Traced: big-endian mark, 42, directory at offset 8, one entry; then tag 0x0112, type 3
  // (SHORT), count 1 and the value 6 in the first two of its four value bytes.
  const Bytes good = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0};
  EXPECT_EQ(image::exif_orientation(good.data(), good.size()), 6);
}

TEST(Decode, DamagedAndAbsurdFilesAreErrors) {
  const Bytes png = picfiles::png(picfiles::filled(40, 30, 1, 2, 3), PngKind::rgb);
  const Bytes jpeg = picfiles::jpeg(picfiles::filled(40, 30, 1, 2, 3));
  // The signature is bytes 0 to 7 and IHDR's length, type and 13 data bytes are 8 to 28, which
  // puts its stored CRC at 29 to 32. Changing byte 30 makes the checksum disagree while width and
  // height still read as 40 x 30.
  Bytes bad_crc = png;
  bad_crc[30] ^= 0xFF;  // inside IHDR's CRC-protected bytes
  Bytes bad_jpeg = jpeg;
  // The last two bytes, the end-of-image marker, are kept, so the file is damaged inside without
  // being cut short. libjpeg reports much corrupt data only as a warning and carries on, but these
  // cases expect an error.
  for (size_t i = bad_jpeg.size() / 2; i < bad_jpeg.size() - 2; ++i) bad_jpeg[i] = 0xFF;
  struct Case {
    Bytes bytes;
    const char *says;
    const char *why;
  };
  // `says` need only occur somewhere in the message. The order of the size checks shows in it: a
  // side of 2^32 - 1 breaks both limits but is reported by its pixel count, whereas 1000001 x 1 is
  // well under 100 million pixels and can fail only for its side. The product of the two sides
  // near 2^32 is about 1.5 * 10^19, which would turn negative in a signed 64-bit number and slip
  // under the limit.
  const std::vector<Case> cases = {
      {{}, "empty file", "empty"},
      {{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "not a PNG or JPEG picture", "another format"},
      {Bytes(png.begin(), png.begin() + 8), "bad PNG", "signature alone"},
      {Bytes(png.begin(), png.end() - 30), "bad PNG", "truncated PNG"},
      {bad_crc, "bad PNG", "PNG header CRC wrong"},
      {Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), "bad JPEG", "truncated JPEG"},
      {bad_jpeg, "bad JPEG", "JPEG data overwritten"},
      {picfiles::png_index_beyond_palette(), "bad PNG: ", "a palette index beyond the palette"},
      {picfiles::png_header_only(0, 10), "bad PNG", "zero width"},
      // Large interlaced PNGs and progressive JPEGs are read whole, not
      // refused for their size: these fail only for their missing data.
      {picfiles::png_header_only(4000, 4000, true), "bad PNG", "interlaced 16 megapixels, no data"},
      {picfiles::progressive_jpeg_declaring(8000, 6000), "bad JPEG", "progressive 48 megapixels, no data"},
      {picfiles::png_header_only(10, 0), "bad PNG", "zero height"},
      {picfiles::png_header_only(20000, 10000), "20000x10000 pixels, more than", "200 megapixels"},
      {picfiles::png_header_only(10001, 10000), "more than the 100 million", "just over 100 megapixels"},
      // Sizes whose product does not fit a 64-bit signed number.
      {picfiles::png_header_only(0xD3630074u, 0xFDC3A097u), "more than the 100 million", "both sides near 2^32"},
      {picfiles::png_header_only(0xFFFFFFFFu, 1), "more than the 100 million", "one side of 2^32 - 1"},
      {picfiles::png_header_only(1000001, 1), "1000001x1 pixels, a side longer than the 1000000 accepted", "a side too long"},
      {picfiles::png_header_only(1, 1000001), "a side longer than the 1000000 accepted", "the other side too long"},
  };
  for (const Case &c : cases) {
    picture::Raster r;
    const std::string why = decode(c.bytes, r);
    EXPECT_NE(why, "") << c.why;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.why << ": " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << c.why;
    // A failed decode must leave the raster as it was, here empty, so that a caller cannot mistake
    // half a picture for a result.
    EXPECT_TRUE(r.rgba.empty() && r.width == 0) << c.why;
  }
}

TEST(Decode, FixturesAreRefused) {
  // Some of these texts are libpng's and libjpeg's own wording and may change with the library.
  // 10000 x 10000 is exactly 100 million pixels, which the limit still admits, so that file has to
  // fail for its missing data.
  const struct {
    const char *file, *says;
  } cases[] = {
      {"palette-index-beyond.png", "bad PNG: palette index 7 beyond the palette's 2 colours"},
      {"interlaced-4000x4000-header.png", "bad PNG: the file ends early"},
      {"progressive-declaring-8000x6000.jpg", "bad JPEG: Corrupt JPEG data: premature end of data segment"},
      {"declaring-10000x10000-cut.png", "bad PNG: Not enough image data"},
  };
  for (const auto &c : cases) {
    picture::Raster r;
    // The path is joined to KLIMP_SOURCE_DIR by literal concatenation, so the macro must expand to
    // a quoted string.
    const std::string why = image::read_file(std::string(KLIMP_SOURCE_DIR "/tests/fixtures/pictures/") + c.file, r);
    EXPECT_NE(why.find(c.says), std::string::npos) << c.file << ": " << why;
  }
}

TEST(Decode, UnreadableFilesAreErrors) {
  picture::Raster r;
  EXPECT_EQ(image::read_file("/nonexistent/picture.png", r), "No such file or directory");
  // On Linux fopen opens a directory for reading and only the first read fails, so the error of
  // the read has to be reported as well as that of the open.
  EXPECT_EQ(image::read_file("/", r), "Is a directory");
}

// Smooth colour over the whole picture: what a scaled JPEG decode and a
// full one followed by the area average agree on.
picfiles::Pixels smooth(int w, int h) {
  // Red stays within 40 to 220, green too, and blue within 68 to 188, so no value is clipped or
  // wraps in the casts.
  picfiles::Pixels p = picfiles::filled(w, h, 0, 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t *px = &p.rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
      px[0] = static_cast<std::uint8_t>(40 + x * 180 / w);
      px[1] = static_cast<std::uint8_t>(220 - y * 180 / h);
      px[2] = static_cast<std::uint8_t>(128 + 60 * std::sin(x * 6.0 / w + y * 4.0 / h));
    }
  return p;
}

TEST(Fitted, StraightOntoTheScreenAsTheWholePictureWouldBe) {
  struct Case {
    const char *why;
    Bytes bytes;
    picture::Shape shape;
    int divisor;  // what the rows came divided by
  };
  const std::vector<Case> cases = {
      {"PNG, never scaled", picfiles::png(smooth(1000, 750)), picture::Shape::fit, 1},
      {"interlaced PNG", picfiles::png(smooth(300, 200), PngKind::rgba, true), picture::Shape::fill, 1},
      {"JPEG under twice the screen", picfiles::jpeg(smooth(300, 200)), picture::Shape::fit, 1},
      {"JPEG at twice the screen", picfiles::jpeg(smooth(1000, 750)), picture::Shape::fit, 2},
      {"JPEG at eight times the screen across, four down", picfiles::jpeg(smooth(2000, 1500)), picture::Shape::fit, 4},
      {"JPEG turned: the divisor by the stored axes", picfiles::jpeg(smooth(2000, 1500), 6), picture::Shape::fit, 8},
      {"JPEG filled: by the part shown", picfiles::jpeg(smooth(2400, 600)), picture::Shape::fill, 2},
      {"JPEG stretched", picfiles::jpeg(smooth(1000, 1600)), picture::Shape::stretch, 4},
  };
  for (const Case &c : cases) {
    picture::Raster whole;
    ASSERT_EQ(decode(c.bytes, whole), "") << c.why;
    // The reference takes the long way: decode everything, place, then resample. Placement uses
    // the turned sides because a quarter turn, such as orientation 6, swaps width and height.
    const picture::Placement where =
        picture::place(picture::turned_width(whole), picture::turned_height(whole), c.shape);
    const picture::Image expected = picture::resample(whole, where);
    std::FILE *f = fmemopen(const_cast<std::uint8_t *>(c.bytes.data()), c.bytes.size(), "rb");
    ASSERT_NE(f, nullptr);
    image::Fitted fitted;
    const std::string why = image::decode_fitted(f, c.shape, fitted);
    // Closed before the result is asserted, since a failing ASSERT leaves the function and would
    // leak the stream.
    std::fclose(f);
    ASSERT_EQ(why, "") << c.why;
    // Checked apart from the pixels: a decoder that never scaled would match the reference
    // perfectly and only this line would notice.
    EXPECT_EQ(fitted.divisor, c.divisor) << c.why;
    // The stored size is the file's own, not the size after division, so it equals the full
    // decode's width even when the divisor is 8.
    EXPECT_EQ(fitted.stored.width, whole.width) << c.why;
    EXPECT_EQ(fitted.where.width, where.width) << c.why;
    EXPECT_EQ(fitted.where.height, where.height) << c.why;
    double sum = 0, most = 0;
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
      const picture::Rgb &a = expected.pixels[i], &b = fitted.target.pixels[i];
      for (const float d : {a.r - b.r, a.g - b.g, a.b - b.b}) sum += std::fabs(d), most = std::max(most, static_cast<double>(std::fabs(d)));
    }
    // Read whole at full size, the very same sums; scaled by libjpeg, the
    // same picture within what its scaling rounds.
    if (c.divisor == 1) {
      // Floating-point sums depend on their order, so equality to the last bit holds only while
      // both paths add the same samples in the same sequence.
      EXPECT_EQ(most, 0.0) << c.why;
    } else {
      // The mean catches a slight shift of the whole picture; the maximum below catches one bad
      // spot, such as an edge, that the mean would hide.
      EXPECT_LT(sum / (expected.pixels.size() * 3.0), 0.002) << c.why;
      EXPECT_LT(most, 0.03) << c.why;
    }
  }
}

}  // namespace
