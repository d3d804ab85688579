/*
 * Runs klimp-pack and the xa assembler in a caller's scratch folder and hands the results back as
 * bytes or text. The steps pass data through files there: klimp-pack writes the routine, a
 * generated source includes it with the data file, and xa's image is read back. Failures come back
 * as text in `error` or `log`, not as exceptions.
 */
#include "tests/pack_programs.h"

#include <cstdio>
#include <cstdlib>

namespace packprog {

runklimp::Run pack(const runklimp::Scratch &s, const std::vector<std::string> &args, std::string &error) {
  runklimp::Run r = s.run(KLIMP_PACK_BIN, {args});
  if (r.status != 0) {
    error = "klimp-pack";
    for (const std::string &a : args) error += " " + a;
    error += ": status " + std::to_string(r.status) + "\n" + r.out;
  }
  return r;
}

bool shell(const std::string &dir, const std::string &command, std::string &log) {
  const std::string out = dir + "/.shell-log";
  // The parentheses make the redirection cover the whole of `command`, not just its last part.
  const int status = std::system(("cd '" + dir + "' && (" + command + ") >'" + out + "' 2>&1").c_str());
  std::FILE *f = std::fopen(out.c_str(), "rb");
  if (f != nullptr) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) log.append(buffer, n);
    std::fclose(f);
    std::remove(out.c_str());
  }
  return status == 0;
}

Bytes xa_image(const runklimp::Scratch &s, const std::string &data_file, const std::string &label, int org,
               int zero_page, std::string &error) {
  if (s.read("klimp_xa.s").empty()) {
    pack(s, {"--routine", "xa", "klimp_xa.s"}, error);
    // pack() leaves `error` alone on success, so it must come in empty: an old message would end
    // the call here.
    if (!error.empty()) return {};
  }
  char text[512];
  std::string source;
  if (zero_page >= 0) {
    std::snprintf(text, sizeof text, "#define KLIMP_ZP $%02X\n", zero_page);
    source = text;
  }
  // The stub takes 2 + 2 + 3 = 7 bytes, which STUB_SIZE must match. Since it jumps, the routine's
  // own RTS returns to the stub's caller.
  std::snprintf(text, sizeof text,
                "        * = $%04X\n"
                "        lda #<%s\n"
                "        ldx #>%s\n"
                "        jmp klimp_unpack\n"
                "#include \"klimp_xa.s\"\n"
                "#include \"%s\"\n",
                org, label.c_str(), label.c_str(), data_file.c_str());
  source += text;
  s.write("main_xa.s", Bytes(source.begin(), source.end()));
  std::string log;
  if (!shell(s.dir(), "xa -o image.bin main_xa.s", log)) {
    error = "xa failed:\n" + log;
    return {};
  }
  return s.read("image.bin");
}

std::string c_array(const std::string &name, const Bytes &bytes) {
  std::string text = "const unsigned char " + name + "[" + std::to_string(bytes.size()) + "] = {";
  char item[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Breaks the line before items 24, 48 and so on; the longest item, ",\n255", needs 6 of the 8
    // bytes with its terminator.
    const char *before = i == 0 ? "\n" : i % 24 == 0 ? ",\n" : ",";
    std::snprintf(item, sizeof item, "%s%u", before, bytes[i]);
    text += item;
  }
  return text + "\n};\n";
}

}  // namespace packprog
