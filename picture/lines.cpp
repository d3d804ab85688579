#include "picture/lines.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace picture::detail {

namespace {

// One way of reaching a state at a cell boundary.
struct Hypothesis {
  float cost = INF;
  int run = 0;                 // equal bytes at its end, the last one included
  std::uint8_t last = 0;       // the last byte
  std::uint8_t colours[CELL];  // of the last cell
};

// What a path's last cell carries into the next cell depends on its colours
// alone, and the paths kept at a cell boundary end in few different ones
// (attributes that show the same paper tie): each ending's carry, solid
// scores and best patterns are worked out once a cell.
struct Ending {
  std::uint8_t colours[CELL];
  Carry k;
  float solid[8];
  std::uint32_t made;  // bit p: the best pattern of pair p is known
  float score[PAIRS];
  std::uint8_t pattern[PAIRS];
  std::uint8_t shown[PAIRS][CELL];  // the best pattern's colours
};
static_assert(PAIRS <= 32);

}  // namespace

// Changing line y by D (a row of colour steps) changes the objective by the
// sum over x of o' A_x o + 2 b_x . o, o = (D blurred along the line) at x,
// where A and b gather the rows that line y reaches.
void model_span(SearchState &st, int y, int x0, int x1) {
  for (int x = x0; x <= x1; ++x) {
    Sym a;
    Rgb b;
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
      const float w = st.vertical[y][d + BLUR_RADIUS];
      if (w == 0) continue;
      a += (w * w) * st.metric[at(x, y + d)];
      b += w * st.weighted[at(x, y + d)];
    }
    st.line_a[x] = a;
    st.line_b[x] = b;
  }
}

void model_line(SearchState &st, int y) {
  model_span(st, y, 0, WIDTH - 1);
  float scale = 0;
  for (int x = 0; x < WIDTH; ++x) scale = std::max(scale, st.line_a[x].xx + st.line_a[x].yy + st.line_a[x].zz);
  // One pixel changed by one colour step moves the objective by about a
  // hundredth of the largest weight or more; rounding moves it by about
  // a millionth.
  st.tie = 1e-4f * scale;
}

KLIMP_LANES8_CLONES void model_cell(const SearchState &st, int y, int c, CellModel &m) {
  const CellReach &r = st.reach[c];
  const int n = r.outputs;
  const Sym *a = &st.line_a[r.first];
  const Rgb *b = &st.line_b[r.first];
  Rgb r0_prev[CELL];
  for (int k = 0; k < CELL; ++k) {
    m.r0[k] = st.current[at(CELL * c + k, y)];
    r0_prev[k] = c > 0 ? st.current[at(CELL * (c - 1) + k, y)] : Rgb{};
  }
  // One colour everywhere moves output o by v0 = S P - rho, S the sum of
  // its weights and rho the weighted sum of the cell as it stands; with
  // w = A v0 + b its score is v0 . w + b . v0.
  // The eight colours side by side, lane col for colour col, each lane by
  // the operations of its colour alone in the same order (a column times
  // 0 adds nothing to the sum of the colour's columns).
  const Lanes8 red = {0, 1, 0, 1, 0, 1, 0, 1}, green = {0, 0, 1, 1, 0, 0, 1, 1}, blue = {0, 0, 0, 0, 1, 1, 1, 1};
  Lanes8 solid = {};
  Lanes8 w[MAX_OUTPUTS][3];
  for (int o = 0; o < n; ++o) {
    float s = 0;
    Rgb rho{};
    for (int k = 0; k < CELL; ++k) {
      s += r.wk[o][k];
      rho += r.wk[o][k] * m.r0[k];
    }
    const Sym &ao = a[o];
    const Rgb base = b[o] - ao * rho;
    const Rgb column[3] = {{ao.xx, ao.xy, ao.xz}, {ao.xy, ao.yy, ao.yz}, {ao.xz, ao.yz, ao.zz}};
    Lanes8 ap[3];
    for (int part = 0; part < 3; ++part) {
      auto of = [part](const Rgb &v) { return part == 0 ? v.r : part == 1 ? v.g : v.b; };
      ap[part] = ((Lanes8{} + red * of(column[0])) + green * of(column[1])) + blue * of(column[2]);
    }
    const Lanes8 v0r = s * red - rho.r, v0g = s * green - rho.g, v0b = s * blue - rho.b;
    const Lanes8 wr = s * ap[0] + base.r, wg = s * ap[1] + base.g, wb = s * ap[2] + base.b;
    solid += ((v0r * wr + v0g * wg) + v0b * wb) + ((b[o].r * v0r + b[o].g * v0g) + b[o].b * v0b);
    w[o][0] = wr, w[o][1] = wg, w[o][2] = wb;
  }
  for (int col = 0; col < 8; ++col) m.solid[col] = solid[col];
  // Each pixel's sums over the outputs it reaches, in their order, held in
  // registers.
  for (int k = 0; k < CELL; ++k) {
    Lanes8 sr = {}, sg = {}, sb = {};
    for (int o = 0; o < n; ++o)
      if (r.wk[o][k] != 0) {
        sr += r.wk[o][k] * w[o][0];
        sg += r.wk[o][k] * w[o][1];
        sb += r.wk[o][k] * w[o][2];
      }
    for (int col = 0; col < 8; ++col) m.wsum[k][col] = {sr[col], sg[col], sb[col]};
  }
  // Each sum over outputs a row of lanes, the six entries of the form in
  // the first six: an entry's additions are those of Sym's in the same order.
  Lanes8 a8[MAX_OUTPUTS];
  for (int o = 0; o < n; ++o) {
    a8[o] = Lanes8{};
    std::memcpy(&a8[o], &a[o], sizeof(Sym));
  }
  auto sum = [&a8](const CellReach::Terms &t, Sym &out) {
    Lanes8 s = {};
    for (int i = 0; i < t.count; ++i) s += t.term[i].weight * a8[t.term[i].output];
    out = {s[0], s[1], s[2], s[3], s[4], s[5]};
  };
  // Pairs of the cell's pixels; their forms on the 13 steps are made when a
  // pair table first needs them (a cell's paths use about half the steps).
  for (int k = 0; k < CELL; ++k)
    for (int j = k; j < CELL; ++j) sum(r.pair[k][j], m.pair_sum[k][j]);
  std::fill(std::begin(m.made), std::end(m.made), false);
  std::fill(std::begin(m.step_made), std::end(m.step_made), false);
  // Through the outputs both reach, a change dp_j of the previous cell's
  // pixel j adds 2 (sum over outputs of wk wp A) dp_j . d_k to the score
  // of a change d_k of pixel k. Its terms for each colour of the previous
  // cell are made when a carry first needs them (paths end in one or two).
  for (int k = 0; k < CELL; ++k)
    for (int j = k; j < CELL; ++j) sum(r.through[k][j], m.through_sum[k][j]);
  std::copy(std::begin(r0_prev), std::end(r0_prev), std::begin(m.r0_prev));
  std::fill(std::begin(m.through_made), std::end(m.through_made), false);
}

// Chooses line y against the screen as it stands; returns the change of the
// objective (plus the rate times the encoded bytes the line adds, with a
// rate).
float choose_line(SearchState &st, int y, std::uint8_t *bytes) {
  model_line(st, y);
  const bool colour_mode = st.settings.mode == Mode::colour;
  const bool alternate = st.settings.mode == Mode::alternate;
  const int line_ink = alternate ? st.settings.inks[y % 2] : 7;
  const bool with_rate = st.rate > 0;
  // With a rate a state has two slots: the last byte alone, or in a run.
  const int slots = with_rate ? 2 * STATES : STATES;
  std::array<Hypothesis, 2 * STATES> now_store, next_store;
  Hypothesis *now = now_store.data(), *next = next_store.data();
  std::array<std::array<std::uint8_t, 2>, CELLS * 2 * STATES> back;  // previous slot, byte
  Hypothesis start;
  start.cost = 0;
  start.run = with_rate ? run_before(st, y) : 0;
  start.last = y > 0 ? st.screen[static_cast<size_t>(y * CELLS - 1)] : 0;
  now[START_STATE] = start;

  CellModel m;
  std::array<Ending, 2 * STATES> ending_store;
  Ending *ending = ending_store.data();
  for (int c = 0; c < CELLS; ++c) {
    model_cell(st, y, c, m);
    for (int slot = 0; slot < slots; ++slot) next[slot].cost = INF;
    // Only the best few paths go on: the best path of a line is nearly
    // always among them at every cell boundary.
    float limit = INF;
    {
      float costs[2 * STATES];
      int live = 0;
      for (int slot = 0; slot < slots; ++slot)
        if (now[slot].cost < INF) costs[live++] = now[slot].cost;
      if (live > st.settings.beam) {
        std::nth_element(costs, costs + st.settings.beam - 1, costs + live);
        // Paths as good as the last one kept go on too: cells that look
        // the same from several states (an attribute shows paper whatever
        // ink it sets) tie, up to rounding, and the state that pays off
        // later may be any of them. Rounding stays far below the tie, any real
        // difference far above.
        limit = costs[st.settings.beam - 1] + st.tie;
      }
    }
    int endings = 0;
    for (int slot = 0; slot < slots; ++slot) {
      const Hypothesis &h = now[slot];
      // A slot no path reached holds no colours to carry.
      if (h.cost == INF || !(h.cost <= limit)) continue;
      const int state = slot % STATES;
      Ending *e = ending;
      while (e < ending + endings && std::memcmp(e->colours, h.colours, CELL) != 0) ++e;
      if (e == ending + endings) {
        ++endings;
        std::memcpy(e->colours, h.colours, CELL);
        carry(m, h.colours, c, e->k);
        for (int col = 0; col < 8; ++col) e->solid[col] = solid_score(m, e->k, col);
        e->made = 0;
      }
      const Carry &k = e->k;
      // The path's values and the rates held in locals: the offers' stores
      // into `next` could otherwise be taken to change them.
      const float here = h.cost;
      const int h_run = h.run;
      const std::uint8_t h_last = h.last;
      const float new_rate = with_rate ? st.rate * static_cast<float>(1) : 0.0f;
      const float repeat_rate = with_rate ? st.rate * static_cast<float>(run_step(h_run)) : 0.0f;
      Hypothesis *const to_next = next;
      std::array<std::uint8_t, 2> *const to_back = &back[static_cast<size_t>(c * slots)];
      auto offer = [=](float score, std::uint8_t b, int to, const std::uint8_t *colours) {
        const bool repeat = with_rate && h_run > 0 && b == h_last;
        const float cost = here + score + (repeat ? repeat_rate : new_rate);
        const int run = repeat ? h_run + 1 : 1;
        const int to_slot = with_rate && run >= 2 ? to + STATES : to;
        Hypothesis &n = to_next[to_slot];
        if (!(cost < n.cost)) return;
        n.cost = cost;
        n.run = run;
        n.last = b;
        std::memcpy(n.colours, colours, CELL);
        to_back[to_slot] = {static_cast<std::uint8_t>(slot), b};
      };
      std::uint8_t colours[CELL];
      int to;
      if (alternate && c == 0 && line_ink != 7) {
        const std::uint8_t b = static_cast<std::uint8_t>(line_ink);
        const float score = byte_score(m, k, b, state, to, colours);
        offer(score, b, to, colours);
        continue;
      }
      const int ink = state >> 3, paper = state & 7;
      // The best pixel byte, and the best inverted one.
      for (int inverted = 0; inverted <= (colour_mode ? 1 : 0); ++inverted) {
        const int fg = inverted ? ink ^ 7 : ink, bg = inverted ? paper ^ 7 : paper;
        if (fg == bg) {
          std::memset(colours, fg, CELL);
          offer(e->solid[fg], static_cast<std::uint8_t>(PIXELS | (inverted ? INVERSE : 0)), state, colours);
          continue;
        }
        const int p = PAIR.index[fg][bg];
        if (!(e->made & (1u << p))) {
          int found;
          e->score[p] = best_pattern(m, k, p, found);
          e->pattern[p] = static_cast<std::uint8_t>(found);
          for (int j = 0; j < CELL; ++j)
            e->shown[p][j] = static_cast<std::uint8_t>((found & (1 << j)) ? PAIR.a[p] : PAIR.b[p]);
          e->made |= 1u << p;
        }
        offer(e->score[p], pixel_byte(p, e->pattern[p], fg, inverted), state, e->shown[p]);
      }
      if (colour_mode) {
        // Attributes show paper: the present one after an ink change, the
        // new one after a paper change; inverted, its inverse. Offered one
        // after the other, an attribute and its inverse go to the same
        // state (and both ink and paper attributes to the present state),
        // at costs known now: the first of the cheapest takes the slot if
        // any does, so only it is offered. A byte that repeats the last one
        // goes to its run's slot instead.
        const float *solid = e->solid;
        const int repeat_byte = with_rate && h_run > 0 ? h_last : -1;
        struct Option {
          float cost;
          std::uint8_t byte;
          int shown;
        };
        auto take = [&](float cost, std::uint8_t b, int to, int shown) {
          Hypothesis &n = to_next[to];
          if (!(cost < n.cost)) return;
          n.cost = cost;
          n.run = 1;
          n.last = b;
          std::memset(n.colours, shown, CELL);
          to_back[to] = {static_cast<std::uint8_t>(slot), b};
        };
        auto offer_first_cheapest = [&](const Option *options, int count, int to) {
          const Option *best = nullptr;
          for (const Option *o = options; o < options + count; ++o) {
            if (o->byte == repeat_byte) {
              std::memset(colours, o->shown, CELL);
              offer(solid[o->shown], o->byte, to, colours);
            } else if (best == nullptr || o->cost < best->cost) {
              best = o;
            }
          }
          if (best != nullptr) take(best->cost, best->byte, to, best->shown);
        };
        auto byte = [](int b) { return static_cast<std::uint8_t>(b); };
        // The attribute (less its inverse flag) that repeats the last byte.
        const int repeated = repeat_byte < 0 ? -1 : repeat_byte & ~INVERSE;
        const float plain = here + solid[paper] + new_rate, inverse = here + solid[paper ^ 7] + new_rate;
        const bool ink_inverted = inverse < plain;
        for (int i = 0; i < 8; ++i) {
          if (i == ink) {
            const Option o[4] = {{plain, byte(ink), paper},
                                 {plain, byte(PAPER + paper), paper},
                                 {inverse, byte(ink | INVERSE), paper ^ 7},
                                 {inverse, byte((PAPER + paper) | INVERSE), paper ^ 7}};
            offer_first_cheapest(o, 4, state);
          } else if (i == repeated) {
            const Option o[2] = {{plain, byte(i), paper}, {inverse, byte(i | INVERSE), paper ^ 7}};
            offer_first_cheapest(o, 2, i * 8 + paper);
          } else {
            take(ink_inverted ? inverse : plain, byte(ink_inverted ? i | INVERSE : i), i * 8 + paper,
                 ink_inverted ? paper ^ 7 : paper);
          }
        }
        for (int p = 0; p < 8; ++p) {
          if (p == paper) continue;
          const float plain_p = here + solid[p] + new_rate, inverse_p = here + solid[p ^ 7] + new_rate;
          if (PAPER + p == repeated) {
            const Option o[2] = {{plain_p, byte(PAPER + p), p}, {inverse_p, byte((PAPER + p) | INVERSE), p ^ 7}};
            offer_first_cheapest(o, 2, ink * 8 + p);
          } else {
            const bool inverted = inverse_p < plain_p;
            take(inverted ? inverse_p : plain_p, byte((PAPER + p) | (inverted ? INVERSE : 0)), ink * 8 + p,
                 inverted ? p ^ 7 : p);
          }
        }
      }
      // The same byte again, for its run; an attribute among the ones
      // offered above has gone to its run's slot already, at this cost.
      const int plain_last = h.last & ~INVERSE;
      const bool repeated_above = colour_mode && (plain_last < 8 || (plain_last >= PAPER && plain_last < PAPER + 8));
      const bool allowed = colour_mode || (!hires::is_attribute(h.last) && !(h.last & INVERSE));
      if (with_rate && h.run > 0 && allowed && !repeated_above && (h.last & PIXELS || hires::is_attribute(h.last))) {
        const float score = byte_score(m, k, h.last, state, to, colours);
        offer(score, h.last, to, colours);
      }
    }
    std::swap(now, next);
  }

  // The best end, with what it does to the run that starts the next line.
  std::uint8_t head = 0;
  int head_run = 0;
  if (with_rate) head_after(st, y, head, head_run);
  int best = -1;
  float best_cost = INF;
  for (int slot = 0; slot < slots; ++slot) {
    const Hypothesis &h = now[slot];
    if (h.cost == INF) continue;
    float cost = h.cost;
    if (with_rate && head_run > 0 && h.last == head)
      cost += st.rate * static_cast<float>(run_cost(h.run + head_run) - run_cost(h.run) - run_cost(head_run));
    if (cost < best_cost) best_cost = cost, best = slot;
  }
  assert(best >= 0);
  for (int c = CELLS - 1; c >= 0; --c) {
    const auto &b = back[static_cast<size_t>(c * slots + best)];
    bytes[c] = b[1];
    best = b[0];
  }
  return best_cost;
}

int run_before(const SearchState &st, int y) {
  const int end = y * CELLS;
  if (end == 0) return 0;
  const std::uint8_t b = st.screen[static_cast<size_t>(end - 1)];
  int n = 0;
  for (int i = end - 1; i >= 0 && st.screen[static_cast<size_t>(i)] == b; --i) ++n;
  return n;
}

// The run of equal bytes that starts the screen after line y, when that
// line is chosen already.
void head_after(const SearchState &st, int y, std::uint8_t &byte, int &run) {
  run = 0;
  if (y + 1 >= st.chosen) return;
  const int from = (y + 1) * CELLS;
  byte = st.screen[static_cast<size_t>(from)];
  for (int i = from; i < hires::PICTURE_BYTES && st.screen[static_cast<size_t>(i)] == byte; ++i) ++run;
}

float line_rate(const SearchState &st, int y, const std::uint8_t *bytes) {
  int run = run_before(st, y);
  std::uint8_t last = y > 0 ? st.screen[static_cast<size_t>(y * CELLS - 1)] : 0;
  int total = 0;
  for (int c = 0; c < CELLS; ++c) {
    if (run > 0 && bytes[c] == last) {
      total += run_step(run);
      ++run;
    } else {
      total += 1;
      run = 1;
      last = bytes[c];
    }
  }
  std::uint8_t head = 0;
  int head_run = 0;
  head_after(st, y, head, head_run);
  if (head_run > 0 && last == head) total += run_cost(run + head_run) - run_cost(run) - run_cost(head_run);
  return static_cast<float>(total);
}

}  // namespace picture::detail
