// A loading name longer than an int can count (2^31 bytes and more), read
// by the quiet TAP reader from a stream that makes its bytes as they are
// read, so that no file of that size is ever written. Reading 2 GiB one
// byte at a time takes seconds (about 4 s in the release build, half a
// minute with the sanitizers): these tests carry the label "slow", which
// the everyday test presets leave out and CI runs once.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tap/records.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes after a lead-in: `head` (header), `name_bytes` bytes 'N', then
// `tail` (the name's 0 and the data block), then the end.
struct Generator {
  Bytes head;
  unsigned long long name_bytes;
  Bytes tail;
  unsigned long long at = 0;  // bytes produced so far
};

ssize_t produce(void *cookie, char *buf, size_t size) {
  Generator &g = *static_cast<Generator *>(cookie);
  size_t n = 0;
  const unsigned long long name_end = g.head.size() + g.name_bytes;
  const unsigned long long total = name_end + g.tail.size();
  while (n < size && g.at < total) {
    if (g.at < g.head.size()) {
      buf[n++] = static_cast<char>(g.head[g.at++]);
    } else if (g.at < name_end) {
      const size_t run = static_cast<size_t>(std::min<unsigned long long>(size - n, name_end - g.at));
      std::memset(buf + n, 'N', run);
      n += run;
      g.at += run;
    } else {
      buf[n++] = static_cast<char>(g.tail[g.at - name_end]);
      ++g.at;
    }
  }
  return static_cast<ssize_t>(n);
}

std::FILE *open_generator(Generator &g) {
  cookie_io_functions_t io = {produce, nullptr, nullptr, nullptr};
  std::FILE *f = fopencookie(&g, "rb", io);
  if (f != nullptr) std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}

// One byte more than the largest int counts, and a few more: a signed
// count would go negative there and index the name buffer with it.
TEST(LongName, NameBeyondAnIntCountIsCutAndTheDataFollows) {
  std::uint8_t header[tap::HEADER_SIZE];
  tap::make_header(header, 0x0501, 0x0504, 0x80, 0x00);
  const Bytes data = {1, 2, 3, 4};
  Generator g{Bytes{0x16, 0x24}, static_cast<unsigned long long>(INT_MAX) + 17, Bytes{0x00}};
  g.head.insert(g.head.end(), header, header + tap::HEADER_SIZE);
  g.tail.insert(g.tail.end(), data.begin(), data.end());
  std::FILE *in = open_generator(g);
  ASSERT_NE(in, nullptr);
  tap::Record r;
  ASSERT_EQ(tap::read_record(in, r, 1), 1);
  EXPECT_EQ(r.name, std::string(tap::NAME_KEPT, 'N'));
  EXPECT_TRUE(r.name_cut);
  EXPECT_FALSE(r.cut_short);
  EXPECT_EQ(r.start, 0x0501);
  EXPECT_EQ(r.end, 0x0504);
  EXPECT_EQ(r.data, data);
  EXPECT_EQ(tap::read_record(in, r, 2), 0);
  std::fclose(in);
}

}  // namespace
