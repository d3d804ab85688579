// The floor of a conversion that reads its whole input and writes its
// output: the input read once through a memory mapping (every byte copied
// out, 1 MiB at a time, the pages behind given back as the converter
// does), and OUTPUT_BYTES written to the output in 1 MiB blocks. Timed by
// tools/bench.sh beside the converter.
//
//   klimp_floor INPUT OUTPUT_BYTES OUTPUT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT_BYTES OUTPUT\n", argv[0]);
    return 2;
  }
  constexpr std::size_t block = 1 << 20;
  const int in = open(argv[1], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const auto *map = static_cast<const unsigned char *>(size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0)
                                                                : nullptr);
  if (size > 0 && map == MAP_FAILED) {
    std::perror(argv[1]);
    return 1;
  }
  if (size > 0) madvise(const_cast<unsigned char *>(map), size, MADV_SEQUENTIAL);
  std::vector<unsigned char> buffer(block);
  for (std::size_t at = 0; at < size; at += block) {
    const std::size_t n = std::min(block, size - at);
    std::memcpy(buffer.data(), map + at, n);
    if (at > 0) madvise(const_cast<unsigned char *>(map) + at - block, block, MADV_DONTNEED);
  }
  const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    std::perror(argv[3]);
    return 1;
  }
  for (long long left = std::atoll(argv[2]); left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<long long>(left, block));
    if (write(out, buffer.data(), n) != static_cast<ssize_t>(n)) {
      std::perror(argv[3]);
      return 1;
    }
    left -= static_cast<long long>(n);
  }
  return close(out) == 0 ? 0 : 1;
}
