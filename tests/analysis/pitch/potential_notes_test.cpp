#include "analysis/pitch/potential_notes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "analysis/pitch/detail/octave_alternatives.hpp"
#include "math/signal.hpp"

namespace nv {
namespace {

constexpr std::uint32_t kSr = 44100;
constexpr std::size_t kHop = 110;

float cents_of(double hz) {
  return static_cast<float>(6900.0 + 1200.0 * std::log2(hz / 440.0));
}

// Harmonics `first`, `first + step`, ... of f0 with amplitudes 1/k.
std::vector<float> harmonics(double f0, int first, int step, std::size_t count) {
  std::vector<float> x(count, 0.0f);
  for (int k = first; k * f0 < 0.45 * kSr; k += step) {
    for (std::size_t i = 0; i < count; ++i) {
      x[i] += static_cast<float>(0.2 / k * std::sin(2 * M_PI * k * f0 * i / kSr));
    }
  }
  return x;
}

Note note_at(double hz, std::int64_t start, std::int64_t end, std::uint64_t id = 1) {
  Note n;
  n.id = id;
  n.span = {start, end};
  n.analysed.centre_cents = cents_of(hz);
  n.analysed.plausibility = 0.9f;
  n.analysed.frame_start = static_cast<std::uint64_t>(start) / kHop;
  n.analysed.curve.assign(static_cast<std::size_t>(end - start) / kHop + 1, 0.0f);
  n.edits.gain_db = 3.0f;  // not carried over to the potential notes
  return n;
}

TEST(OctaveEvidence, HarmonicStructures) {
  const std::size_t len = kSr;
  struct Case {
    const char* name;
    std::vector<float> signal;
    bool down, up;
  };
  const Case cases[] = {
      {"all harmonics of the note", harmonics(220.0, 1, 1, len), false, false},
      {"only even harmonics: the note is an octave low", harmonics(220.0, 2, 2, len), false, true},
      {"harmonics of half the pitch: the note is an octave high", harmonics(110.0, 1, 1, len), true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Note note = note_at(220.0, 4410, 30000);
    const auto e = octave_evidence(c.signal, kSr, kHop, AssignConfig{}, note);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sub_octave_db > -35.0f, c.down) << e->sub_octave_db;
    EXPECT_EQ(e->odd_even_db < -15.0f, c.up) << e->odd_even_db;
    std::uint64_t ids = 100;
    auto found =
        find_potential_notes(c.signal, kSr, kHop, std::span(&note, 1), ids, AssignConfig{}, {});
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->size(), (c.down ? 1u : 0u) + (c.up ? 1u : 0u));
    EXPECT_EQ(ids, 100 + (*found)->size());
  }
}

TEST(OctaveEvidence, WindowsAndLimits) {
  const auto tone = harmonics(220.0, 1, 1, kSr);
  AssignConfig config;
  // Shorter than the window: one window from 20 % into the note, past its end.
  EXPECT_TRUE(octave_evidence(tone, kSr, kHop, config, note_at(220.0, 10000, 11000)));
  // At the very end of the audio nothing fits.
  EXPECT_FALSE(octave_evidence(tone, kSr, kHop, config, note_at(220.0, kSr - 1000, kSr)));
  // A span before the start of the audio reads nothing there.
  EXPECT_FALSE(octave_evidence(tone, kSr, kHop, config, note_at(220.0, -20000, -5000)));
  config.harmonics = 0;
  EXPECT_FALSE(octave_evidence(tone, kSr, kHop, config, note_at(220.0, 4410, 30000)));
  EXPECT_FALSE(octave_evidence(std::vector<float>(kSr, 0.0f), kSr, kHop, AssignConfig{},
                               note_at(220.0, 4410, 30000)));
}

TEST(OctaveEvidence, LocalPitchIsReadAtTheAnalysisHop) {
  // The curve is right (0 cents) only in the frames the windows start in at
  // the analysis hop; everywhere else it claims a fifth above. Read at a
  // 5 ms frame period, the windows would land on the wrong frames.
  const auto tone = harmonics(220.0, 1, 1, kSr);
  AssignConfig config;
  Note flat = note_at(220.0, 22050, 40000);
  Note marked = flat;
  std::fill(marked.analysed.curve.begin(), marked.analysed.curve.end(), 700.0f);
  const double step = config.step_seconds * kSr;
  const double edge = (40000 - 22050) * config.edge_share;
  const double first = 22050 + edge;
  const double limit = std::max(first + config.window, 40000 - edge);
  double p = first;
  do {
    const auto frame =
        static_cast<std::size_t>(std::floor(std::trunc(p) / kHop)) - marked.analysed.frame_start;
    marked.analysed.curve[frame] = 0.0f;
    p += step;
  } while (p + config.window <= limit);
  const auto want = octave_evidence(tone, kSr, kHop, config, flat);
  const auto got = octave_evidence(tone, kSr, kHop, config, marked);
  ASSERT_TRUE(want && got);
  EXPECT_EQ(got->sub_octave_db, want->sub_octave_db);
  EXPECT_EQ(got->odd_even_db, want->odd_even_db);
}

// The evidence of a note with one window, from sums of the window's
// samples against cosines and sines in long double: what the powers of the
// measurement approximate.
OctaveEvidence direct_evidence(std::span<const float> x, const AssignConfig& config,
                               const Note& note) {
  const double length = static_cast<double>(note.span.end - note.span.start);
  const auto at = static_cast<std::size_t>(
      std::floor(static_cast<double>(note.span.start) + length * config.edge_share));
  std::vector<float> window(config.window);
  fill_hann_window(window);
  const double f0 = 440.0 * cents_to_ratio(double(note.analysed.centre_cents) - 6900.0);
  auto power = [&](double cycles) {
    long double re = 0.0L, im = 0.0L;
    for (std::size_t n = 0; n < config.window; ++n) {
      const long double turns = cycles * static_cast<long double>(n);
      const long double phase =
          2.0L * std::numbers::pi_v<long double> * (turns - std::floor(turns));
      const long double v = static_cast<long double>(double(x[at + n]) * double(window[n]));
      re += v * std::cos(phase);
      im -= v * std::sin(phase);
    }
    return re * re + im * im;
  };
  long double harmonic = 0.0L, odd = 0.0L, even = 0.0L, inter = 0.0L;
  for (std::size_t j = 1; j <= config.harmonics; ++j) {
    const long double p = power(double(j) * f0 / kSr);
    harmonic += p;
    (j % 2 == 1 ? odd : even) += p;
    inter += power((double(j) - 0.5) * f0 / kSr);
  }
  return {static_cast<float>(10.0L * std::log10(inter / harmonic)),
          static_cast<float>(10.0L * std::log10(odd / even))};
}

TEST(OctaveEvidence, PowersFollowTheDirectSums) {
  // Notes shorter than the window, so one window is measured. The low
  // note's states grow the most (the recurrence's gain is about 1 / sin w);
  // a faint tone between its harmonics makes the in-between powers small
  // beside the harmonics'. Twelve harmonics measure 24 frequencies, a
  // group of sixteen and one of eight.
  auto with_faint_tone = [](double f0, double amplitude) {
    auto x = harmonics(f0, 1, 1, kSr / 2);
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] += static_cast<float>(amplitude * std::sin(2 * M_PI * 2.5 * f0 * i / kSr + 0.3));
    }
    return x;
  };
  struct Case {
    const char* name;
    double f0;
    std::vector<float> signal;
    std::size_t harmonics;
  };
  const Case cases[] = {
      {"low note, faint tone between harmonics", 45.0, with_faint_tone(45.0, 2e-4), 8},
      {"low note, even harmonics only", 45.0, harmonics(45.0, 2, 2, kSr / 2), 8},
      {"middle note, twelve harmonics", 220.0, with_faint_tone(220.0, 1e-3), 12},
      {"high note, odd harmonics only", 880.0, harmonics(880.0, 1, 2, kSr / 2), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssignConfig config;
    config.harmonics = c.harmonics;
    const Note note = note_at(c.f0, 5000, 6000);
    const auto got = octave_evidence(c.signal, kSr, kHop, config, note);
    ASSERT_TRUE(got);
    const OctaveEvidence want = direct_evidence(c.signal, config, note);
    EXPECT_NEAR(got->sub_octave_db, want.sub_octave_db, 1e-3);
    EXPECT_NEAR(got->odd_even_db, want.odd_even_db, 1e-3);
  }
}

// Three windows measured side by side give each window the powers it has
// alone, bit for bit: frequencies filling a pass of the group or leaving
// part of one empty, windows with odd and even lengths (the recurrence's
// last step alone), silence, and windows of different lengths, which the
// group measures one by one.
TEST(OctaveEvidence, GroupedWindowsKeepEachWindowsPowers) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.3);
  std::uniform_real_distribution<double> cycle(0.0005, 0.45);
  const auto make = [&](std::size_t n, bool silent) {
    std::vector<double> x(n, 0.0);
    if (!silent)
      for (double& v : x) v = noise(rng);
    return x;
  };
  struct Case {
    const char* name;
    std::size_t frequencies;
    std::array<std::size_t, 3> lengths;
    bool silent_middle = false;
  };
  const Case cases[] = {
      {"sixteen frequencies, two full passes", 16, {4096, 4096, 4096}},
      {"ten frequencies, a pass partly empty", 10, {4096, 4096, 4096}},
      {"one frequency, an odd length", 1, {333, 333, 333}},
      {"twenty-four frequencies, a silent window", 24, {1000, 1000, 1000}, true},
      {"different lengths", 16, {4096, 4095, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::vector<double>, 3> windowed, cycles, grouped, alone;
    for (std::size_t w = 0; w < 3; ++w) {
      windowed[w] = make(c.lengths[w], c.silent_middle && w == 1);
      for (std::size_t k = 0; k < c.frequencies; ++k) cycles[w].push_back(cycle(rng));
      grouped[w].assign(c.frequencies, -1.0);
      alone[w].assign(c.frequencies, -2.0);
      detail::powers_at(windowed[w], cycles[w], alone[w]);
    }
    detail::powers_at_group({windowed[0], windowed[1], windowed[2]},
                            {cycles[0], cycles[1], cycles[2]},
                            {grouped[0], grouped[1], grouped[2]});
    for (std::size_t w = 0; w < 3; ++w) {
      for (std::size_t k = 0; k < c.frequencies; ++k) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(grouped[w][k]),
                  std::bit_cast<std::uint64_t>(alone[w][k]))
            << "window " << w << " frequency " << k << ": " << grouped[w][k] << " against "
            << alone[w][k];
      }
    }
  }
}

TEST(OctaveAlternatives, ThresholdsPlausibilitiesAndOrder) {
  struct Case {
    const char* name;
    double hz;
    OctaveEvidence evidence;
    std::vector<std::pair<float, float>> want;  // (cents offset, plausibility)
  };
  const Case cases[] = {
      {"sub ratio exactly at the threshold", 220.0, {-35.0f, 0.0f}, {}},
      {"one dB above", 220.0, {-34.0f, 0.0f}, {{-1200.0f, 0.525f}}},
      {"far above: plausibility 1", 220.0, {-15.0f, 0.0f}, {{-1200.0f, 1.0f}}},
      {"70 Hz: 35 Hz is below min_hz", 70.0, {-5.0f, 0.0f}, {}},
      {"odd/even below its threshold", 220.0, {-60.0f, -16.0f}, {{1200.0f, 0.525f}}},
      {"both: down first", 220.0, {-20.0f, -40.0f}, {{-1200.0f, 0.875f}, {1200.0f, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Note note = note_at(c.hz, 0, 10000, 7);
    std::uint64_t ids = 50;
    std::vector<Note> out;
    detail::append_octave_alternatives(note, c.evidence, AssignConfig{}, ids, out);
    ASSERT_EQ(out.size(), c.want.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].id, 50 + i);
      EXPECT_EQ(out[i].kind, NoteKind::potential);
      EXPECT_NEAR(out[i].analysed.centre_cents, note.analysed.centre_cents + c.want[i].first,
                  1e-3f);
      EXPECT_NEAR(out[i].analysed.plausibility, c.want[i].second, 1e-6f);
      EXPECT_EQ(out[i].span, note.span);
      EXPECT_EQ(out[i].analysed.curve, note.analysed.curve);
      EXPECT_EQ(out[i].edits, NoteEdits{});
    }
    EXPECT_EQ(ids, 50 + out.size());
  }
}

TEST(FindPotentialNotes, SelectionBatchesAndStop) {
  const auto low = harmonics(220.0, 2, 2, 2 * kSr);  // every note gets an octave-up alternative
  std::vector<Note> notes = {note_at(220.0, 4410, 20000, 1),  note_at(220.0, 20000, 40000, 2),
                             note_at(220.0, 40000, 60000, 3), note_at(220.0, 60000, 80000, 4),
                             note_at(220.0, 4410, 20000, 5),  note_at(220.0, 4410, 20000, 6)};
  notes[3].analysed.plausibility = 0.0f;
  notes[4].kind = NoteKind::potential;
  notes[5].kind = NoteKind::silent;
  AssignConfig config;
  config.progress_batch_notes = 1;
  {
    std::uint64_t ids = 10;
    std::vector<float> seen;
    auto r = find_potential_notes(low, kSr, kHop, notes, ids, config, [&](float f) {
      seen.push_back(f);
      return true;
    });
    ASSERT_TRUE(r && *r);
    ASSERT_EQ((*r)->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((**r)[i].id, 10 + i);
      EXPECT_EQ((**r)[i].span, notes[i].span);
    }
    EXPECT_EQ(seen, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f}));
  }
  {
    std::uint64_t ids = 10;
    int calls = 0;
    auto r = find_potential_notes(low, kSr, kHop, notes, ids, config, [&](float) {
      ++calls;
      return false;
    });
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ids, 11u);  // the note made before the stop keeps its id
  }
  {
    std::uint64_t ids = 10;
    int calls = 0;
    const std::vector<Note> none = {notes[3], notes[4]};
    auto r = find_potential_notes(low, kSr, kHop, none, ids, config, [&](float) {
      ++calls;
      return true;
    });
    ASSERT_TRUE(r && *r);
    EXPECT_TRUE((*r)->empty());
    EXPECT_EQ(calls, 0);
  }
  {
    std::uint64_t ids = 10;
    config.harmonics = 100000;
    EXPECT_FALSE(find_potential_notes(low, kSr, kHop, notes, ids, config, {}).has_value());
    config.harmonics = 8;
    EXPECT_FALSE(find_potential_notes(low, kSr, 0, notes, ids, config, {}).has_value());
  }
}

}  // namespace
}  // namespace nv
