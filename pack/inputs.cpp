/*
 * Reads the blocks to pack into a list of sources, then packs each into a labelled block with a
 * line of text about it. read_sources() has three ways in: the whole input at a given address, one
 * chosen record, or every HIRES screen record. When it returns an empty text it has added at least
 * one source. pack_sources() checks address and length before packing, and keeps sources, blocks
 * and lines in the same order, so that one index serves all three.
 */
#include "pack/inputs.h"

#include <cerrno>
#include <cstring>

#include "hires/layout.h"
#include "pack/exit_status.h"
#include "packed/packed.h"
#include "tap/records.h"

namespace pack {

namespace {

std::string hex4(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "#%04X", v);
  return text;
}

// The end shown is the last byte, not the one after it: 8000 bytes at #A000 give "#A000-#BF3F,
// 8000 bytes".
std::string span_text(int address, std::size_t length) {
  return hex4(address) + "-" + hex4(address + static_cast<int>(length) - 1) + ", " + std::to_string(length) +
         (length == 1 ? " byte" : " bytes");
}

// The file's name without its folder and extension.
std::string base_name(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The first dot ends the name, so pic.v2.tap gives pic; a dot in first place cuts nothing, and
  // .pic.tap stays whole.
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string record_text(int number, const std::string &name) {
  return "record " + std::to_string(number) + " " + tap::quoted_name(name);
}
std::string record_text(const tap::Record &r) { return record_text(r.number, r.name); }

}  // namespace

std::string read_sources(std::FILE *f, const std::string &in, const Selection &o, std::vector<Source> &sources) {
  if (o.at >= 0 && !o.record) {
    Source s;
    s.address = static_cast<int>(o.at);
    std::vector<std::uint8_t> buffer(1 << 16);
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
      s.data.insert(s.data.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
      // More than 65536 bytes fit at no address, and pack_sources() refuses them, so the rest of a
      // long file need not be read.
      if (s.data.size() > 0x10000) break;
    }
    if (std::ferror(f)) return in + ": cannot read: " + std::strerror(errno);
    sources.push_back(std::move(s));
    return "";
  }

  std::vector<tap::Record> records;
  tap::Record r;
  while (tap::read_record(f, r, static_cast<int>(records.size()) + 1)) {
    if (r.cut_short) return in + ": " + record_text(r) + " is cut short";
    if (r.end < r.start) return in + ": " + record_text(r) + " ends (" + hex4(r.end) + ") before it starts (" + hex4(r.start) + ")";
    records.push_back(std::move(r));
    // A moved-from record has no guaranteed contents, so the next read starts from a fresh one.
    r = {};
  }
  // Comes before the test for an empty list, or a read error at the very start would be reported
  // as a file without records.
  if (std::ferror(f)) return in + ": cannot read: " + std::strerror(errno);
  if (records.empty()) return in + ": no TAP record found";

  auto take = [&](const tap::Record &rec, int address) {
    sources.push_back({rec.number, rec.name, address, rec.data});
  };
  if (o.record) {
    const std::string &want = *o.record;
    const tap::Record *found = nullptr;
    // A text of digits alone is taken as a number even when some record bears it as its name.
    const bool number = !want.empty() && want.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
      // More than six digits become 0, which no record has, so std::stoul() is never given a
      // number too large for it.
      const std::size_t i = want.size() > 6 ? 0 : std::stoul(want);
      if (i >= 1 && i <= records.size()) found = &records[i - 1];
      else
        return in + ": no record " + want + " (it holds " + std::to_string(records.size()) +
               (records.size() == 1 ? " record)" : " records)");
    } else {
      // When several records share the name, the first one is taken.
      for (const tap::Record &rec : records)
        if (rec.name == want) {
          found = &rec;
          break;
        }
      if (found == nullptr) return in + ": no record named " + tap::quoted_name(want);
    }
    // An address from the user replaces the record's own, and the test for a screen below is then
    // skipped.
    if (o.at >= 0) {
      take(*found, static_cast<int>(o.at));
      return "";
    }
    if (hires::record_class(found->start, found->end) != hires::SCREEN)
      return in + ": " + record_text(*found) + " (" + span_text(found->start, found->data.size()) +
             ") is no HIRES screen; --at ADDR packs its bytes for ADDR";
    take(*found, found->start);
    return "";
  }
  for (const tap::Record &rec : records)
    if (hires::record_class(rec.start, rec.end) == hires::SCREEN) take(rec, rec.start);
  if (sources.empty())
    return in + ": no HIRES screen record among its " + std::to_string(records.size()) +
           " (--record N --at ADDR packs another record)";
  return "";
}

Packed pack_sources(const std::vector<Source> &sources, const std::string &in, const std::string &label, Format format) {
  Packed result;
  // Drops the blocks and lines made so far, so a failure at a later source returns none of the
  // earlier ones.
  auto fail = [&](const std::string &why, int status) {
    result = {};
    result.status = status;
    result.error = why;
    return result;
  };
  if (format == Format::bin && sources.size() > 1)
    return fail(in + ": holds " + std::to_string(sources.size()) +
                    " screen records and --format bin takes one (--record N|NAME chooses it)",
                exit_status::bad_input);
  for (const Source &s : sources) {
    const std::string what = s.number > 0 ? record_text(s.number, s.name) : in;
    const std::string where = span_text(s.address, s.data.size());
    if (s.data.empty()) return fail(in + ": is empty, nothing to pack", exit_status::bad_input);
    // A block may end exactly at #FFFF: 24576 bytes at #A000 make 65536 and pass, one more is
    // refused.
    if (s.address + static_cast<long>(s.data.size()) > 0x10000)
      return fail(in + ": " + (s.number > 0 ? what + ": " : "") + std::to_string(s.data.size()) + " bytes from " +
                      hex4(s.address) + " run past #FFFF",
                  exit_status::bad_input);
    if (s.data.size() > static_cast<std::size_t>(packed::MAX_LENGTH))
      return fail(in + ": " + std::to_string(s.data.size()) + " bytes; a block holds at most " +
                      std::to_string(packed::MAX_LENGTH),
                  exit_status::bad_input);
    Block b;
    // The place is checked above, so only the data can refuse.
    if (packed::pack(s.data, s.address, b.bytes) != packed::Packing::packed)
      return fail(in + ": " + (s.number > 0 ? what + ": " : "") +
                      "its bytes leave no value free for a code (every value but 24-31 and 152-159 occurs)",
                  exit_status::not_packed);
    if (!label.empty()) b.label = sources.size() == 1 ? label : label + "_" + std::to_string(s.number);
    else b.label = identifier(s.number > 0 && !s.name.empty() ? s.name : base_name(in));
    b.what = (s.number > 0 ? "record " + std::to_string(s.number) + ", " : "") + where;
    result.lines.push_back(what + ": " + where + ", packed in " + std::to_string(b.bytes.size()));
    result.blocks.push_back(std::move(b));
  }
  // Labels taken from names may meet: the later ones get their number.
  std::vector<Block> &blocks = result.blocks;
  // Each label is compared with the earlier ones again after every change, since the numbered name
  // may be taken too: labels A, A_3 and A from records 1 to 3 end as A, A_3 and A_3_3.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    bool taken = true;
    while (taken) {
      taken = false;
      for (std::size_t j = 0; j < i; ++j) taken = taken || blocks[j].label == blocks[i].label;
      if (taken) blocks[i].label.append(1, '_').append(std::to_string(sources[i].number));
    }
    // Added only here because the label can still change in the loop above.
    result.lines[i].append(" as ").append(format == Format::ca65 ? "_" : "").append(blocks[i].label);
  }
  return result;
}

}  // namespace pack
