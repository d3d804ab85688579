#include "view/tapfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hires/layout.h"
#include "loader/routines.h"
#include "tap/records.h"

namespace view {

namespace {

// The start routine at the record's first byte and the decompressor at
// #BF40, where the converter puts them: every byte the converter does not
// patch is the stored one.
bool compressed_screen(const Record &r) {
  const int first = klimp::LOOP_ROUTINE_ADDRESS - klimp::INIT_ROUTINE_SIZE - 1;
  if (r.start > first || r.end < hires::SPARE_LAST) return false;
  const size_t loop_at = static_cast<size_t>(klimp::LOOP_ROUTINE_ADDRESS - r.start);
  if (r.data.size() < loop_at + klimp::LOOP_ROUTINE_SIZE) return false;
  for (int i = 0; i < klimp::INIT_ROUTINE_SIZE; ++i)
    if (!klimp::init_byte_patched(i) && r.data[static_cast<size_t>(i)] != klimp::STORED_INIT_ROUTINE[i]) return false;
  for (int i = 0; i < klimp::LOOP_ROUTINE_SIZE; ++i)
    if (!klimp::loop_byte_patched(i) && r.data[loop_at + static_cast<size_t>(i)] != klimp::STORED_LOOP_ROUTINE[i])
      return false;
  const std::uint8_t order = r.data[loop_at + klimp::LOOP_ORDER];
  return order == klimp::ASL_A || order == klimp::CLC;
}

Kind classify(const Record &r) {
  if (compressed_screen(r)) return Kind::compressed_screen;
  if (hires::record_class(r.start, r.end) == hires::SCREEN) return Kind::hires_screen;
  return r.type() == 0x00 ? Kind::basic : Kind::machine_code;
}

// Everything up to the first record's failure; the caller drops it all.
std::string read_records(std::FILE *in, std::vector<Record> &records) {
  const int first = std::getc(in);
  if (first != tap::SYNC) return "it does not begin with a lead-in (bytes #16 then #24)";
  std::ungetc(first, in);
  tap::Record t;
  for (int number = 1; tap::read_record(in, t, number) == 1; ++number) {
    char why[96];
    if (std::ferror(in)) return std::strerror(errno);
    if (t.cut_short) {
      std::snprintf(why, sizeof why, "record %i is cut short", number);
      return why;
    }
    if (t.wanted() <= 0) {
      std::snprintf(why, sizeof why, "record %i ends (#%04X) before it starts (#%04X)", number, t.end, t.start);
      return why;
    }
    Record r;
    r.number = number;
    std::memcpy(r.header, t.header, sizeof r.header);
    r.name = t.name;
    r.start = t.start;
    r.end = t.end;
    r.data = std::move(t.data);
    r.kind = classify(r);
    records.push_back(std::move(r));
  }
  if (std::ferror(in)) return std::strerror(errno);
  if (records.empty()) return "it holds no record";
  return "";
}

}  // namespace

std::string read_tap(const std::string &path, std::vector<Record> &records) {
  records.clear();
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return "cannot open " + path + ": " + std::strerror(errno);
  std::string why = read_records(in, records);
  std::fclose(in);
  if (why.empty()) return "";
  records.clear();
  return path + " is not a TAP file that can be shown: " + why;
}
const char *kind_name(Kind kind) {
  switch (kind) {
    case Kind::basic: return "BASIC program";
    case Kind::machine_code: return "machine code";
    case Kind::hires_screen: return "HIRES screen";
    case Kind::compressed_screen: return "compressed HIRES screen";
  }
  return "";
}

int tape_bytes(const Record &r) {
  return static_cast<int>(sizeof r.header + r.name.size() + 1 + r.data.size());
}

}  // namespace view
