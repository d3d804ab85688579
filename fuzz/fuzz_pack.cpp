// libFuzzer target for klimp-pack's input side: every input is read as
// klimp-pack reads a file (the first byte chooses how: bit 0 set, the rest
// is a plain file for --at, whose address the next two bytes give; else a
// TAP file, with --record 1 when bit 1 is set), and every block it packs
// must come back whole:
//  - the header names the block's length and address;
//  - decoding the stream gives the block's bytes exactly, and ends at the
//    end marker, which is the block's last byte;
//  - a block never packs longer than its bytes plus the header and the
//    marker;
//  - every data format is made of it without fault.
// The decoder below is this target's own copy of the routine's rule, kept
// apart on purpose as an oracle (the routine itself is checked on the 6502
// simulators by the tests).
// Any breach aborts, so the fuzzer keeps the input as a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pack/inputs.h"
#include "pack/sources.h"
#include "packed/packed.h"

namespace {

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "klimp-pack check failed: %s\n", what.c_str());
  std::abort();
}

// The bytes a packed block stands for, decoded as klimp_unpack does.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t> &b) {
  const int order = b[4], count = b[5], first = b[6];
  auto position = [&](int v) { return order ? ((v << 1) & 0xFF) | (v >> 7) : v; };
  std::vector<std::uint8_t> out;
  for (std::size_t i = packed::HEADER_SIZE;; ++i) {
    if (i >= b.size()) fail("the stream runs past the block without an end marker");
    const int v = b[i];
    const int k = (position(v) - position(first)) & 0xFF;
    if (k == 0) {
      if (i + 1 != b.size()) fail("bytes after the end marker");
      return out;
    }
    if (k < count) {
      if (out.empty()) fail("a repeat code before any byte");
      out.insert(out.end(), static_cast<std::size_t>(k), out.back());
    } else {
      out.push_back(static_cast<std::uint8_t>(v));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 3) return 0;
  pack::Selection selection;
  if (data[0] & 1) selection.at = data[1] | data[2] << 8;
  else if (data[0] & 2) selection.record = "1";
  const std::size_t skip = (data[0] & 1) ? 3 : 1;
  if (size == skip) return 0;
  std::FILE *in = fmemopen(const_cast<std::uint8_t *>(data + skip), size - skip, "rb");
  if (in == nullptr) return 0;
  std::vector<pack::Source> sources;
  const std::string why = pack::read_sources(in, "in", selection, sources);
  std::fclose(in);
  if (!why.empty()) return 0;
  const pack::Format formats[] = {pack::Format::ca65, pack::Format::xa, pack::Format::c, pack::Format::bin};
  const pack::Format format = formats[(data[0] >> 2) % 4];
  const pack::Packed p = pack::pack_sources(sources, "in", "", format);
  if (p.status != 0) return 0;
  if (p.blocks.size() != sources.size()) fail("a block missing");
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::vector<std::uint8_t> &b = p.blocks[i].bytes;
    const pack::Source &s = sources[i];
    if (b.size() > s.data.size() + packed::HEADER_SIZE + 1) fail("a block packs longer than its bytes");
    packed::Place place;
    if (!packed::place_of(b, place) || place.address != s.address ||
        place.length != static_cast<int>(s.data.size()))
      fail("the header names another place");
    if (decode(b) != s.data) fail("block " + std::to_string(i + 1) + " decodes to other bytes");
    if (!pack::is_identifier(p.blocks[i].label)) fail("label " + p.blocks[i].label + " is no identifier");
  }
  if (format != pack::Format::bin) {
    const std::string text = pack::data_source(format, p.blocks, "in.h");
    if (text.empty()) fail("no data source");
  }
  return 0;
}
