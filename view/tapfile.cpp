/*
 * Steps through a tape file and labels each record by its content, address range and type byte.
 * open() fetches the first record through read() and parks it in first_; next() hands that one
 * over, then reads straight from the stream. Failures met in the stream go through fail(), which
 * stores the reason and closes the stream, so a null in_ with an empty why_ means a plain end and
 * with a filled one an error.
 */
#include "view/tapfile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "hires/layout.h"
#include "loader/routines.h"

namespace view {

namespace {

// The start routine at the record's first byte and the decompressor at
// #BF40, where the converter puts them: every byte the converter does not
// patch is the stored one.
bool compressed_screen(const Record &r) {
  const int first = klimp::LOOP_ROUTINE_ADDRESS - klimp::INIT_ROUTINE_SIZE - 1;
  if (r.start > first || r.end < hires::SPARE_LAST) return false;
  const size_t loop_at = static_cast<size_t>(klimp::LOOP_ROUTINE_ADDRESS - r.start);
  // loop_at is larger than INIT_ROUTINE_SIZE here, so this one size test keeps both loops below
  // inside the data. With the decompressor at #BF40, a record starting at #B000 has it at offset
  // #F40 (3904).
  if (r.data.size() < loop_at + klimp::LOOP_ROUTINE_SIZE) return false;
  for (int i = 0; i < klimp::INIT_ROUTINE_SIZE; ++i)
    if (!klimp::init_byte_patched(i) && r.data[static_cast<size_t>(i)] != klimp::STORED_INIT_ROUTINE[i]) return false;
  for (int i = 0; i < klimp::LOOP_ROUTINE_SIZE; ++i)
    if (!klimp::loop_byte_patched(i) && r.data[loop_at + static_cast<size_t>(i)] != klimp::STORED_LOOP_ROUTINE[i])
      return false;
  const std::uint8_t order = r.data[loop_at + klimp::LOOP_ORDER];
  return order == klimp::ASL_A || order == klimp::CLC;
}

// The order decides: the type byte counts only when both screen tests fail, so a type 0 record at
// screen addresses is a HIRES screen, not BASIC.
Kind classify(const Record &r) {
  if (compressed_screen(r)) return Kind::compressed_screen;
  if (hires::record_class(r.start, r.end) == hires::SCREEN) return Kind::hires_screen;
  return r.type() == 0x00 ? Kind::basic : Kind::machine_code;
}

}  // namespace

TapReader::~TapReader() {
  if (in_ != nullptr) std::fclose(in_);
}

// Returns -1 for read() to pass on. Clearing in_ keeps the destructor from closing the stream
// twice and makes later calls of next() answer -1.
int TapReader::fail(const std::string &reason) {
  why_ = "not a TAP file that can be shown: " + reason;
  if (in_ != nullptr) std::fclose(in_);
  in_ = nullptr;
  return -1;
}

std::string TapReader::open(const std::string &path) {
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    path_ = path;
    return why_ = std::string("cannot open: ") + std::strerror(errno);
  }
  return open(in, path);
}

std::string TapReader::open(std::FILE *in, const std::string &path) {
  path_ = path;
  in_ = in;
  const int first = std::getc(in_);
  if (first != tap::SYNC) {
    fail(std::ferror(in_) ? std::strerror(errno) : "it does not begin with a lead-in (bytes #16 then #24)");
    return why_;
  }
  std::ungetc(first, in_);
  const int got = read(first_);
  // On -1 read() has already stored its own reason, which must not be overwritten.
  if (got == 0) fail("it holds no record");
  first_pending_ = got == 1;
  return why_;
}

int TapReader::next(Record &r) {
  if (first_pending_) {
    first_pending_ = false;
    r = std::move(first_);
    return 1;
  }
  if (in_ == nullptr) return why_.empty() ? 0 : -1;
  const int got = read(r);
  // Only the plain end is closed here; on -1 fail() has done it.
  if (got == 0) {
    std::fclose(in_);
    in_ = nullptr;
  }
  return got;
}

int TapReader::read(Record &r) {
  if (tap::read_record(in_, r, number_ + 1) == 0) {
    if (std::ferror(in_)) return fail(std::strerror(errno));
    return 0;
  }
  ++number_;
  char why[96];
  // Tested before cut_short, so that a failed read is reported with the system's reason and not as
  // a short record.
  if (std::ferror(in_)) return fail(std::strerror(errno));
  if (r.cut_short) {
    std::snprintf(why, sizeof why, "record %i is cut short", number_);
    return fail(why);
  }
  if (r.wanted() <= 0) {
    std::snprintf(why, sizeof why, "record %i ends (#%04X) before it starts (#%04X)", number_, r.end, r.start);
    return fail(why);
  }
  r.kind = classify(r);
  return 1;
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

// Counts the data held: a 5-letter name and 8000 data bytes give HEADER_SIZE + 8006.
int tape_bytes(const Record &r) {
  return static_cast<int>(tap::HEADER_SIZE + r.name.size() + 1 + r.data.size());
}

}  // namespace view
