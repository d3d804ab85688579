#include "compress/codes.h"

#include <cstring>

#include "loader/routines.h"

namespace klimp {

namespace {

struct Count {
  int value;
  int count;
};

struct Sequence {
  int start_value;
  int length;  // positions in the run minus one
  int start_pos;
};

Count counts_normal[256];
Count counts_plus128[256];
Sequence sequence_normal[256];
Sequence sequence_plus128[256];

// Four tables, added up afterwards: in one table a run of equal bytes would
// make every increment wait for the one before.
int partial_counts[4][256];

void count_values(const unsigned char *block, int count) {
  std::memset(partial_counts, 0, sizeof partial_counts);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    ++partial_counts[0][block[i]];
    ++partial_counts[1][block[i + 1]];
    ++partial_counts[2][block[i + 2]];
    ++partial_counts[3][block[i + 3]];
  }
  for (; i < count; ++i) ++partial_counts[0][block[i]];
  // Forbidden values look used, so they never become codes.
  for (int v = 0; v < 256; ++v)
    counts_normal[v] = {v, forbidden(v) + partial_counts[0][v] + partial_counts[1][v] + partial_counts[2][v] +
                               partial_counts[3][v]};
  for (int p = 0; p < 128; ++p) {
    counts_plus128[2 * p] = counts_normal[p];
    counts_plus128[2 * p + 1] = counts_normal[p + 128];
  }
}

// Collects the runs of free positions of one order. With `even_starts` a
// run may only begin at an even position: the decompressor's shift gives
// the run's first value twice its value as position.
void find_runs(const Count *counts, Sequence *runs, bool even_starts) {
  std::memset(runs, 0, 256 * sizeof *runs);
  int j = 0;
  for (int i = 0; i < 256; ++i) {
    if (even_starts && i % 2 == 1 && ++i > 255) break;
    if (counts[i].count != 0) continue;
    runs[j] = {counts[i].value, 0, i};
    while (i + 1 <= 255 && counts[i + 1].count == 0) {
      ++i;
      ++runs[j].length;
    }
    ++j;
  }
}

// Longest run wins; on equal lengths the first found, and the normal order
// before the +128 order.
void choose_run(CodeTable &t) {
  t.length = sequence_normal[0].length;
  t.start_value = sequence_normal[0].start_value;
  t.start_pos = sequence_normal[0].start_pos;
  for (int i = 1; i < 256; ++i) {
    if (sequence_normal[i].length > t.length) {
      t.length = sequence_normal[i].length;
      t.start_value = sequence_normal[i].start_value;
      t.start_pos = sequence_normal[i].start_pos;
    }
  }
  t.plus128 = 0;
  for (int i = 0; i < 256; ++i) {
    if (sequence_plus128[i].length > t.length) {
      t.length = sequence_plus128[i].length;
      t.start_value = sequence_plus128[i].start_value;
      t.start_pos = sequence_plus128[i].start_pos;
      t.plus128 = 1;
    }
  }
}

}  // namespace

void choose_code_table(const unsigned char *block, int count, CodeTable &table) {
  std::memset(table.dico, 0, sizeof table.dico);
  count_values(block, count);
  find_runs(counts_normal, sequence_normal, false);
  find_runs(counts_plus128, sequence_plus128, true);
  choose_run(table);
  const Count *order = table.plus128 ? counts_plus128 : counts_normal;
  for (int k = 0; k <= table.length; ++k) table.dico[k] = order[table.start_pos + k].value;
}

}  // namespace klimp
