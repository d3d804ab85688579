// The converter's message lines are put together by hand; each must be
// byte for byte what printf makes of its format, for any value an int can
// hold and any name the run can have. (The lines are assembled with
// asserts on their room: the sanitize build checks that the widest fit.)
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "driver/messages.h"
#include "tap/records.h"
#include "tests/support/messages.h"

namespace {

using messages::fmt;

struct Args {
  int a, b, c, d, e;
  const char *name;
};

std::string text(const klimp::MessageLine &line) { return std::string(line.text, static_cast<size_t>(line.size)); }

// printf reads the argument of %X as an unsigned int.
unsigned hex(int v) { return static_cast<unsigned>(v); }

struct Shape {
  const char *what;
  std::string (*ours)(const Args &);
  // printf of the same format, the name as tap::printable_name shows it.
  std::string (*by_printf)(const Args &, const char *shown);
};

const Shape shapes[] = {
    {"separator", [](const Args &) { return text(klimp::separator_line()); },
     [](const Args &, const char *) { return fmt("---\n"); }},
    {"screen found", [](const Args &x) { return text(klimp::screen_found_line(x.a, x.name, x.b, x.c, x.d)); },
     [](const Args &x, const char *shown) {
       return fmt("* File %i \"%s\": HIRES screen detected (%i bytes, #%04X-#%04X)\n", x.a, shown, x.b, hex(x.c),
                  hex(x.d));
     }},
    {"code table, +128", [](const Args &x) { return text(klimp::code_table_line(x.a, x.b, true)); },
     [](const Args &x, const char *) {
       return fmt("* Sequence start: %i ($%02X)   Length: %03i   +128 (y/n): %c\n", x.a, hex(x.a), x.b, 'y');
     }},
    {"code table, plain order", [](const Args &x) { return text(klimp::code_table_line(x.a, x.b, false)); },
     [](const Args &x, const char *) {
       return fmt("* Sequence start: %i ($%02X)   Length: %03i   +128 (y/n): %c\n", x.a, hex(x.a), x.b, 'n');
     }},
    {"compressed", [](const Args &x) { return text(klimp::compressed_line(x.a, x.b)); },
     [](const Args &x, const char *) { return fmt("* HIRES area compressed from %i bytes to %i.\n", x.a, x.b); }},
    {"not compressed, cut short",
     [](const Args &x) { return text(klimp::not_compressed_line(x.name, klimp::NotCompressed::cut_short)); },
     [](const Args &, const char *shown) {
       return fmt("-!- HIRES screen \"%s\" NOT compressed (%s) -!-\n", shown, "data block cut short");
     }},
    {"not compressed, no room",
     [](const Args &x) { return text(klimp::not_compressed_line(x.name, klimp::NotCompressed::no_room)); },
     [](const Args &, const char *shown) {
       return fmt("-!- HIRES screen \"%s\" NOT compressed (%s) -!-\n", shown, "would not save room");
     }},
    {"copied", [](const Args &x) { return text(klimp::copied_line(x.a, x.name, x.b, x.c)); },
     [](const Args &x, const char *shown) {
       return fmt("--- Copying file %i \"%s\", not a HIRES screen (#%04X-#%04X) ---\n", x.a, shown, hex(x.b),
                  hex(x.c));
     }},
    {"skipped", [](const Args &x) { return text(klimp::skipped_line(x.a, x.name, x.b, x.c)); },
     [](const Args &x, const char *shown) {
       return fmt("-!- Skipping file %i \"%s\", not a HIRES screen (#%04X-#%04X) -!-\n", x.a, shown, hex(x.b),
                  hex(x.c));
     }},
    {"copied, early end", [](const Args &x) { return text(klimp::copied_early_end_line(x.a, x.name, x.b)); },
     [](const Args &x, const char *shown) {
       return fmt("--- Copying file %i \"%s\", end address (#%04X) not >= #BF3F ---\n", x.a, shown, hex(x.b));
     }},
    {"skipped, early end", [](const Args &x) { return text(klimp::skipped_early_end_line(x.a, x.name, x.b)); },
     [](const Args &x, const char *shown) {
       return fmt("-!- Skipping file %i \"%s\", end address (#%04X) not >= #BF3F -!-\n", x.a, shown, hex(x.b));
     }},
    {"copied screen", [](const Args &x) { return text(klimp::copied_screen_line(x.a, x.name, x.b, x.c)); },
     [](const Args &x, const char *shown) {
       return fmt("--- Copying file %i \"%s\", uncompressed HIRES screen (#%04X-#%04X) ---\n", x.a, shown, hex(x.b),
                  hex(x.c));
     }},
    {"name cut", [](const Args &x) { return text(klimp::name_cut_line(x.a)); },
     [](const Args &x, const char *) {
       return fmt("*Warning*: program %i name is longer than 39 bytes, cut to 39.\n", x.a);
     }},
    {"size mismatch", [](const Args &x) { return text(klimp::size_mismatch_line(x.a)); },
     [](const Args &x, const char *) {
       return fmt("\n*Warning*: program %i size does not match the addresses difference.\n", x.a);
     }},
    {"summary", [](const Args &x) { return text(klimp::summary_line(x.a, x.b, x.c, x.d, x.e)); },
     [](const Args &x, const char *) {
       return fmt("* Done: %i file(s) read, %i compressed, %i copied, %i skipped; page 0 use #%04X-#%04X.\n", x.a,
                  x.b, x.c, x.d, hex(x.e), hex(x.e) + 3u);
     }},
};

// Where digits are added or widths are reached, both signs, the ends of
// the int range and of 16-bit addresses.
const int edges[] = {0,      1,      -1,      2,          -5,       9,       10,      -10,
                     99,     100,    -99,     -100,       191,      192,     255,     256,
                     999,    1000,   0xBF3F,  0xFFFF,     65536,    0x7FFF,  1 << 24, 123456789,
                     INT_MAX - 3,    INT_MAX - 2,         INT_MAX,  INT_MIN, INT_MIN + 1, -65535};

// Empty, plain, the longest kept, control bytes (shown as '?'), bytes
// printf would take for a format, quotes, and bytes from 160 up (kept).
const char *const names[] = {"",
                             "HELLO",
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abc",
                             "\x01\x1B[2J\x7F\x80\x9F",
                             "%s%i%n\"\\",
                             "\xA0\xC3\xA9\xFF"};

TEST(Messages, EveryShapeAsPrintfWouldPrintIt) {
  constexpr int n = static_cast<int>(sizeof edges / sizeof edges[0]);
  static_assert(sizeof "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abc" - 1 == tap::NAME_KEPT);
  for (const char *name : names) {
    const std::string shown = tap::printable_name(name);
    for (int i = 0; i < n; ++i) {
      // Every edge in every place: all values alike, then neighbours of
      // the list side by side.
      const Args alike{edges[i], edges[i], edges[i], edges[i], edges[i], name};
      const Args mixed{edges[i], edges[(i + 1) % n], edges[(i + 2) % n], edges[(i + 3) % n], edges[(i + 4) % n],
                       name};
      for (const Args &x : {alike, mixed})
        for (const Shape &shape : shapes)
          EXPECT_EQ(shape.ours(x), shape.by_printf(x, shown.c_str()))
              << shape.what << " with " << x.a << ", " << x.b << ", " << x.c << ", " << x.d << ", " << x.e;
    }
  }
}

}  // namespace
