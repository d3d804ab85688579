// The one PNG writer: whatever its colours, a picture reads back as it was
// written; one of at most 256 colours is written with a palette.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <vector>

#include "image/png_write.h"
#include "tools/rng.h"

namespace {

struct Row {
  const char *what;
  int width, height, colours;  // colours: how many distinct ones, in random order
  bool palette;
};

TEST(PngWrite, PicturesReadBackAsTheyWereWritten) {
  const Row rows[] = {
      {"one pixel", 1, 1, 1, true},
      {"one colour", 40, 3, 1, true},
      {"a screen's eight colours, odd width", 803, 5, 8, true},
      {"256 colours", 64, 64, 256, true},
      {"257 colours: no palette", 64, 64, 257, false},
      {"many colours", 97, 31, 3000, false},
  };
  seeded::Rng rng(7);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> colours;
    for (int c = 0; c < row.colours; ++c) {
      colours.push_back(static_cast<std::uint8_t>(c));
      colours.push_back(static_cast<std::uint8_t>(c >> 8));
      colours.push_back(static_cast<std::uint8_t>(rng.byte()));
    }
    const int pixels = row.width * row.height;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(pixels) * 3);
    for (int i = 0; i < pixels; ++i) {
      // Every colour at least once, then at random.
      const int c = i < row.colours ? i : rng.below(row.colours);
      for (int k = 0; k < 3; ++k) rgb[static_cast<std::size_t>(i * 3 + k)] = colours[static_cast<std::size_t>(c * 3 + k)];
    }
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(image::write_png(f, row.width, row.height, rgb), "");
    std::rewind(f);
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_stdio(&read, f), 0) << read.message;
    EXPECT_EQ((read.format & PNG_FORMAT_FLAG_COLORMAP) != 0, row.palette);
    EXPECT_EQ(static_cast<int>(read.width), row.width);
    EXPECT_EQ(static_cast<int>(read.height), row.height);
    read.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(read));
    ASSERT_NE(png_image_finish_read(&read, nullptr, back.data(), 0, nullptr), 0) << read.message;
    EXPECT_TRUE(back == rgb);
    std::fclose(f);
  }
}

}  // namespace
