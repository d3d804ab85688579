#include "tests/support/tap_bytes.h"

#include <cstdio>

namespace tapbytes {

Bytes record(const std::string &name, int start, const Bytes &data, int end, std::uint8_t autorun, std::uint8_t type) {
  if (end < 0) end = start + static_cast<int>(data.size()) - 1;
  Bytes r = {0x16, 0x16, 0x16, 0x16, 0x16, 0x24, 0x00, 0x00, type, autorun,
             static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end & 0xFF),
             static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start & 0xFF), 0x00};
  for (char c : name) r.push_back(static_cast<std::uint8_t>(c));
  r.push_back(0);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

bool parse(const Bytes &file, std::vector<Record> &records, size_t min_sync) {
  records.clear();
  size_t i = 0;
  while (i < file.size()) {
    size_t sync = 0;
    while (i + sync < file.size() && file[i + sync] == 0x16) ++sync;
    if (sync < min_sync || i + sync >= file.size() || file[i + sync] != 0x24) return false;
    i += sync + 1;
    if (file.size() - i < 10) return false;
    Record r;
    for (int k = 0; k < 9; ++k) r.header[k] = file[i++];
    while (i < file.size() && file[i] != 0) r.name.push_back(static_cast<char>(file[i++]));
    if (i >= file.size()) return false;
    ++i;
    long size = static_cast<long>(r.end()) - r.start() + 1;
    if (size < 0) size = 0;
    if (file.size() - i < static_cast<size_t>(size)) return false;
    r.data.assign(file.begin() + static_cast<long>(i), file.begin() + static_cast<long>(i) + size);
    i += static_cast<size_t>(size);
    records.push_back(r);
  }
  return true;
}

Bytes read_file(const std::string &path) {
  Bytes b;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return b;
  std::uint8_t buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + got);
  std::fclose(f);
  return b;
}

bool write_file(const std::string &path, const Bytes &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty vector may hold no buffer at all, and fwrite wants one.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace tapbytes
