/*
 * Reads TAP records byte by byte from a stream and writes them back in the same framing. Each
 * next() looks for a lead-in, then takes header, name and data in file order; the first failure is
 * kept and ends the reading for good.
 */
#include "wav/tap_records.h"

#include <cerrno>
#include <cstring>

#include "tap/tap.h"

namespace wav {

namespace {

constexpr int WRITTEN_SYNC = 5;  // as the converter writes them

std::string hex4(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "#%04X", v);
  return text;
}

}  // namespace

int TapReader::get() { return std::getc(in_); }

bool TapReader::fail(const std::string &why) {
  // An empty `why` is passed only where the stream has failed, since an empty error_ means a
  // normal end.
  error_ = std::ferror(in_) ? std::string(std::strerror(errno)) : why;
  return false;
}

bool TapReader::next(tape::Record &r) {
  if (!error_.empty()) return false;
  // The lead-in: at the very start for the first record, after anything
  // for the others.
  int b = get();
  if (count_ == 0 && b != klimp::TAP_SYNC) {
    if (std::ferror(in_)) return fail("");
    return fail("no TAP record found (it does not begin with a lead-in, bytes #16 then #24)");
  }
  // A run of sync bytes counts only when the lead end follows it: in 16 16 41 16 24 the first run
  // is dropped at 41 and the search goes on from there.
  for (;;) {
    while (b != EOF && b != klimp::TAP_SYNC) b = get();
    if (b == EOF) break;
    while (b == klimp::TAP_SYNC) b = get();
    if (b == klimp::TAP_LEAD_END) break;
  }
  if (b == EOF) {
    if (std::ferror(in_)) return fail("");
    if (count_ == 0) return fail("no TAP record found (a lead-in without its #24)");
    return false;
  }
  const int number = count_ + 1;
  const std::string cut = "record " + std::to_string(number) + " is cut short";
  for (auto &h : r.header) {
    if ((b = get()) == EOF) return fail(cut);
    h = static_cast<std::uint8_t>(b);
  }
  r.name.clear();
  while ((b = get()) != 0) {
    if (b == EOF) return fail(cut);
    if (r.name.size() == tape::MAX_NAME)
      return fail("record " + std::to_string(number) + " has a name longer than " + std::to_string(tape::MAX_NAME) +
                  " bytes");
    r.name.push_back(static_cast<char>(b));
  }
  const long long size = r.declared_size();
  if (size < 0)
    return fail("record " + std::to_string(number) + " ends (" + hex4(r.end()) + ") before it starts (" +
                hex4(r.start()) + ")");
  r.data.resize(static_cast<std::size_t>(size));
  if (size > 0 && std::fread(r.data.data(), 1, r.data.size(), in_) != r.data.size()) return fail(cut);
  // Counted only once whole, so a refused record is numbered in its message but not in count().
  ++count_;
  return true;
}

bool write_record(std::FILE *out, const tape::Record &r) {
  for (int i = 0; i < WRITTEN_SYNC; ++i) std::putc(klimp::TAP_SYNC, out);
  std::putc(klimp::TAP_LEAD_END, out);
  const std::vector<std::uint8_t> head = r.head();
  std::fwrite(head.data(), 1, head.size(), out);
  if (!r.data.empty()) std::fwrite(r.data.data(), 1, r.data.size(), out);
  // The error flag stays set, so one test covers all the writes above.
  return !std::ferror(out);
}

}  // namespace wav
