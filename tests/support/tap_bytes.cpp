/*
 * Builds TAP records as byte vectors and splits such files back into records. record makes the
 * nine header bytes and leaves the rest to framed, which puts the lead-in before them and the name
 * and data behind. parse walks the same layout, taking the data length from the header's
 * addresses.
 */
#include "tests/support/tap_bytes.h"

#include <cstdio>
#include <cstdlib>

namespace tapbytes {

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes lead_in(int syncs) {
  Bytes b(static_cast<size_t>(syncs), 0x16);
  b.push_back(0x24);
  return b;
}

Bytes framed(std::span<const std::uint8_t> header, const std::string &name, const Bytes &data, int syncs) {
  if (header.size() != 9) std::abort();
  Bytes r = lead_in(syncs);
  r.insert(r.end(), header.begin(), header.end());
  r.insert(r.end(), name.begin(), name.end());
  r.push_back(0);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

Bytes record(const std::string &name, int start, const Bytes &data, int end, std::uint8_t autorun, std::uint8_t type) {
  if (end < 0) end = start + static_cast<int>(data.size()) - 1;
  // Both addresses go high byte first, end before start, as Record's end() and start() read them.
  const std::uint8_t header[9] = {0x00, 0x00, type, autorun, static_cast<std::uint8_t>(end >> 8),
                                  static_cast<std::uint8_t>(end & 0xFF), static_cast<std::uint8_t>(start >> 8),
                                  static_cast<std::uint8_t>(start & 0xFF), 0x00};
  return framed(header, name, data);
}

bool parse(const Bytes &file, std::vector<Record> &records, size_t min_sync) {
  // Records split before an error stay in the vector, so only a true result means the whole file
  // was read. An empty file gives true and no records.
  records.clear();
  size_t i = 0;
  while (i < file.size()) {
    size_t sync = 0;
    while (i + sync < file.size() && file[i + sync] == 0x16) ++sync;
    if (sync < min_sync || i + sync >= file.size() || file[i + sync] != 0x24) return false;
    i += sync + 1;
    // Nine header bytes and at least the zero that ends an empty name.
    if (file.size() - i < 10) return false;
    Record r;
    for (int k = 0; k < 9; ++k) r.header[k] = file[i++];
    while (i < file.size() && file[i] != 0) r.name.push_back(static_cast<char>(file[i++]));
    if (i >= file.size()) return false;
    ++i;
    // Both addresses are inclusive: 0x0501 to 0x0510 is 16 bytes. An end far enough below the
    // start gives a negative size, taken as no data.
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
  // A file that cannot be opened gives the same empty vector as an empty file.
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
  // fclose stands first so that it runs after a failed write too; its result counts because
  // buffered bytes may reach the disk only now.
  return std::fclose(f) == 0 && ok;
}

}  // namespace tapbytes
