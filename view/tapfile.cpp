#include "view/tapfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "driver/run.h"
#include "driver/state.h"
#include "loader/routines.h"
#include "tap/tap.h"

namespace view {

namespace {

// Operand bytes that the converter patches per run or per screen; every
// other byte of the two routines is the same in every compressed screen.
constexpr int init_patched[] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 20};
constexpr int loop_patched[] = {0, 2, 6, 8, 9, 11, 15, 19, 21, 25, 27, 36};
constexpr int LOOP_MODE_BYTE = 9;  // ASL A or CLC

bool patched(const int *list, int count, int offset) {
  for (int i = 0; i < count; ++i)
    if (list[i] == offset) return true;
  return false;
}

// The routines as stored, before any patching.
struct StoredRoutines {
  std::uint8_t init[klimp::INIT_ROUTINE_SIZE];
  std::uint8_t loop[klimp::LOOP_ROUTINE_SIZE];
};

const StoredRoutines &stored_routines() {
  static const StoredRoutines stored = [] {
    StoredRoutines s{};
    klimp::reset_routines();
    std::memcpy(s.init, klimp::init_routine, sizeof s.init);
    std::memcpy(s.loop, klimp::loop_routine, sizeof s.loop);
    return s;
  }();
  return stored;
}

// The start routine at the record's first byte and the decompressor at
// #BF40, where the converter puts them.
bool compressed_screen(const Record &r) {
  const int first = klimp::LOOP_ROUTINE_ADDRESS - klimp::INIT_ROUTINE_SIZE - 1;
  if (r.start > first || r.end < klimp::SPARE_LAST) return false;
  const size_t loop_at = static_cast<size_t>(klimp::LOOP_ROUTINE_ADDRESS - r.start);
  if (r.data.size() < loop_at + klimp::LOOP_ROUTINE_SIZE) return false;
  const StoredRoutines &s = stored_routines();
  for (int i = 0; i < klimp::INIT_ROUTINE_SIZE; ++i)
    if (!patched(init_patched, static_cast<int>(std::size(init_patched)), i) && r.data[static_cast<size_t>(i)] != s.init[i]) return false;
  for (int i = 0; i < klimp::LOOP_ROUTINE_SIZE; ++i)
    if (!patched(loop_patched, static_cast<int>(std::size(loop_patched)), i) && r.data[loop_at + static_cast<size_t>(i)] != s.loop[i])
      return false;
  const std::uint8_t mode = r.data[loop_at + LOOP_MODE_BYTE];
  return mode == 0x0A || mode == 0x18;
}

Kind classify(const Record &r) {
  if (compressed_screen(r)) return Kind::compressed_screen;
  klimp::start = r.start;
  klimp::end = r.end;
  klimp::test_HIRES();
  if (klimp::HIRES == 1) return Kind::hires_screen;
  return r.type() == 0x00 ? Kind::basic : Kind::machine_code;
}

// Everything up to the first record's failure; the caller drops it all.
std::string read_records(std::vector<Record> &records) {
  const int first = std::getc(klimp::in);
  if (first != klimp::TAP_SYNC) return "it does not begin with a lead-in (bytes #16 then #24)";
  std::ungetc(first, klimp::in);
  while (!std::feof(klimp::in) && !std::ferror(klimp::in)) {
    if (!klimp::search_TAP_record()) break;
    klimp::read_TAP_record();
    const int wanted = klimp::end - klimp::start + 1;
    char why[96];
    if (std::ferror(klimp::in)) return std::strerror(errno);
    // Header and name cut short end the same way as a data block.
    if (std::feof(klimp::in) || (wanted > 0 && klimp::prog_size != wanted)) {
      std::snprintf(why, sizeof why, "record %i is cut short", klimp::prognum);
      return why;
    }
    if (wanted <= 0) {
      std::snprintf(why, sizeof why, "record %i ends (#%04X) before it starts (#%04X)", klimp::prognum, klimp::end,
                    klimp::start);
      return why;
    }
    Record r;
    r.number = klimp::prognum;
    std::memcpy(r.header, klimp::header, sizeof r.header);
    r.name = klimp::name;
    r.start = klimp::start;
    r.end = klimp::end;
    r.data.assign(klimp::Mem, klimp::Mem + klimp::prog_size);
    r.kind = classify(r);
    records.push_back(std::move(r));
  }
  if (std::ferror(klimp::in)) return std::strerror(errno);
  if (records.empty()) return "it holds no record";
  return "";
}

}  // namespace

std::string read_tap(const std::string &path, std::vector<Record> &records) {
  records.clear();
  stored_routines();
  klimp::reset_state();
  klimp::in = std::fopen(path.c_str(), "rb");
  if (klimp::in == nullptr) return "cannot open " + path + ": " + std::strerror(errno);
  std::string why = read_records(records);
  std::fclose(klimp::in);
  klimp::in = nullptr;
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
