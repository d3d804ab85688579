/*
 * Wraps a 6502 memory image in a sim65 program file, runs the simulator through a pipe and splits
 * what comes back into program output and cycle count. To test one routine, install_wrapper first
 * puts a calling stub into the machine's memory, then run_call hands the loadable part to run and
 * keeps the dump only if the exit status is 0 and the length is right. The version line and the
 * PATH check are each kept in a static after first use, so a simulator installed later in the same
 * process goes unnoticed.
 */
#include "tests/support/sim65.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sim65 {

namespace {

// mkstemp creates the file and so reserves its name; the descriptor is closed because run opens
// the path again. Empty on failure.
std::string temp_path() {
  char tmpl[] = "/tmp/klimp-sim65-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return "";
  close(fd);
  return tmpl;
}

bool on_path() { return std::system("command -v sim65 >/dev/null 2>&1") == 0; }

// "<major>.<minor>" at the start of `text`, each of one to four digits.
std::optional<Version> leading_version(std::string_view text) {
  Version v;
  // Takes digits off the front of text, so the next step continues behind them. Stopping at four
  // keeps the value at 9999 or less; a fifth digit in the major number then fails the test for the
  // dot.
  auto number = [&text](int &out) {
    size_t n = 0;
    out = 0;
    while (n < text.size() && n < 4 && text[n] >= '0' && text[n] <= '9') out = out * 10 + (text[n++] - '0');
    text.remove_prefix(n);
    return n > 0;
  };
  if (!number(v.major) || text.empty() || text.front() != '.') return std::nullopt;
  text.remove_prefix(1);
  if (!number(v.minor)) return std::nullopt;
  return v;
}

// The version right behind the first `marker` in `line`.
std::optional<Version> version_after(std::string_view line, std::string_view marker) {
  const size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return leading_version(line.substr(at + marker.size()));
}

}  // namespace

std::optional<Version> parse_version(std::string_view line) {
  // A Debian marker with no version behind it gives an empty result too, and the banner's number
  // is used instead.
  if (std::optional<Version> debian = version_after(line, " Debian ")) return debian;
  return version_after(line, "sim65 V");
}

const std::string &version_line() {
  static const std::string line = [] {
    std::string text;
    if (!on_path()) return text;
    // It prints the line on its error stream.
    FILE *p = popen("sim65 --version 2>&1", "r");
    if (p == nullptr) return text;
    char buf[256];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, got);
    pclose(p);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }();
  return line;
}

std::string unavailable_reason() {
  static const bool present = on_path();
  return present ? "" : "sim65 (Debian package cc65) is not installed";
}

bool required() {
  const char *ci = std::getenv("CI");
  // An empty CI or exactly "false" counts as not in CI; other values, even "0", make the simulator
  // required.
  return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0;
}

Result run(const Bytes &image, int load, int reset, int sp_zp, long long max_cycles, long expected_size) {
  Result r;
  std::string path = temp_path();
  if (path.empty()) {
    r.error = "cannot make a temporary file";
    return r;
  }
  // Twelve header bytes go before the image. Addresses are stored low byte first, so a load
  // address of 0x0200 becomes 00 02.
  Bytes file = {'s', 'i', 'm', '6', '5', 2, 0, static_cast<std::uint8_t>(sp_zp),
                static_cast<std::uint8_t>(load & 0xFF), static_cast<std::uint8_t>(load >> 8),
                static_cast<std::uint8_t>(reset & 0xFF), static_cast<std::uint8_t>(reset >> 8)};
  file.insert(file.end(), image.begin(), image.end());
  FILE *f = std::fopen(path.c_str(), "wb");
  bool written = f != nullptr && std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose writes out what is still buffered, so a full disk may show only here. It runs even
  // after a short fwrite.
  if (f != nullptr && std::fclose(f) != 0) written = false;
  if (!written) {
    std::remove(path.c_str());
    r.error = "cannot write " + path;
    return r;
  }
  std::string cmd = "sim65 -c -x " + std::to_string(max_cycles) + " " + path + " 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    std::remove(path.c_str());
    r.error = "cannot start sim65";
    return r;
  }
  std::uint8_t buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.insert(r.output.end(), buf, buf + got);
  int status = pclose(p);
  // KLIMP_KEEP_SIM65 keeps the program file of every run, to replay it.
  if (std::getenv("KLIMP_KEEP_SIM65") != nullptr)
    std::fprintf(stderr, "sim65 program kept: %s\n", path.c_str());
  else
    std::remove(path.c_str());
  r.ran = WIFEXITED(status);
  r.exit_status = r.ran ? WEXITSTATUS(status) : -1;
  // -c appends "N cycles\n" right behind the program's own output, with
  // no separator: a caller that knows its output size splits there.
  const std::string suffix = " cycles\n";
  // The cycle line is looked for in the last 32 bytes only. If they do not end in the suffix, the
  // output stays whole and cycles stays -1.
  std::string tail(r.output.end() - static_cast<long>(std::min<size_t>(r.output.size(), 32)), r.output.end());
  if (tail.size() < suffix.size() || tail.compare(tail.size() - suffix.size(), suffix.size(), suffix) != 0) return r;
  size_t digits_end = tail.size() - suffix.size();
  size_t digits_start = digits_end;
  size_t keep = r.output.size() - tail.size();
  // Output may itself end in bytes that look like digits, which the backward scan would take into
  // the count; a known size avoids that. With 49152 bytes expected and "1234 cycles\n" behind
  // them, the total is 49164, keep is 49132, and the digits run from 20 to 24 in the tail.
  if (expected_size >= 0 && static_cast<size_t>(expected_size) >= keep) digits_start = static_cast<size_t>(expected_size) - keep;
  else
    while (digits_start > 0 && tail[digits_start - 1] >= '0' && tail[digits_start - 1] <= '9') --digits_start;
  // No digits are left when the expected size reaches to the suffix or past it, as after a program
  // that wrote too little; the result then stays unsplit.
  if (digits_start >= digits_end) return r;
  r.cycles = std::stoll(tail.substr(digits_start, digits_end - digits_start));
  r.output.resize(keep + digits_start);
  return r;
}

void install_wrapper(Machine &m, int call) {
  const std::uint8_t sp = static_cast<std::uint8_t>(m.sp_zp);
  // The routine must come back with RTS for the dump to be written. The C stack pointer is set
  // only after that, so the dump shows $40 and $02 in those two zero-page bytes, not what the
  // routine left there. The code takes 26 bytes, $0200 to $0219, and must stay below the argument
  // block at $0240.
  const std::uint8_t code[] = {
      0xA2, 0xFF, 0x9A,                                   // LDX #$FF; TXS
      0x20, static_cast<std::uint8_t>(call & 0xFF), static_cast<std::uint8_t>(call >> 8),  // JSR call
      0xA9, 0x40, 0x85, sp, 0xA9, 0x02, 0x85, static_cast<std::uint8_t>(sp + 1),         // sp = $0240
      0xA9, 0x00, 0xA2, 0xC0,                             // count = $C000
      0x20, 0xF7, 0xFF,                                   // JSR write
      0xA9, 0x00, 0x4C, 0xF9, 0xFF,                       // exit 0
  };
  std::memcpy(&m.memory[WRAPPER], code, sizeof code);
  const std::uint8_t args[] = {0x00, 0x00, 0x01, 0x00};  // buf $0000, fd 1
  std::memcpy(&m.memory[0x0240], args, sizeof args);
}

Dump run_call(const Machine &m, long long max_cycles) {
  Dump d;
  // Index 0 of the image is address $0200, whereas the dump starts at $0000, so an index into the
  // returned memory is the address itself.
  Bytes image(m.memory.begin() + 0x0200, m.memory.begin() + 0xC000);
  d.result = run(image, 0x0200, WRAPPER, m.sp_zp, max_cycles, 0xC000);
  if (d.result.ran && d.result.exit_status == 0 && d.result.output.size() == 0xC000) d.memory = d.result.output;
  return d;
}

}  // namespace sim65
