// Chord analysis judged from outside: python3-mido writes a progression of
// block chords, fluidsynth renders it with the General MIDI sound font, and
// "chords.analyze" of that audio must name the written chord on most beats.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "model/document/detection_data.hpp"
#include "model/storage/audio_file.hpp"

namespace nv {
namespace {

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Bars of 4/4 at 120 bpm, one chord a bar; each chord its root in the bass
// and a close triad above it, on the grand piano.
struct Bar {
  const char* symbol;
  std::vector<int> notes;
};
const std::vector<Bar> kProgression = {
    {"C", {36, 60, 64, 67}}, {"Am", {45, 60, 64, 69}}, {"F", {41, 60, 65, 69}},
    {"G", {43, 59, 62, 67}}, {"Em", {40, 59, 64, 67}}, {"Dm", {38, 62, 65, 69}},
    {"G", {43, 62, 67, 71}}, {"C", {36, 60, 64, 67}},
};

bool have_tools() {
  return std::system("command -v fluidsynth >/dev/null 2>&1") == 0 &&
         std::filesystem::exists(kSoundFont) &&
         std::system("/usr/bin/python3 -c 'import mido' 2>/dev/null") == 0;
}

// Block chords, or (arpeggio) each bar's triad and its octave above the
// bass, one tone at a time in eighths, up and down, each tone ending as the
// next begins: one voice, but harmony.
// `cents` bends the whole progression off the 440 Hz grid (the synthesizer's
// bend range is 2 semitones).
std::string midi_script(const std::filesystem::path& out, int program, bool arpeggio, int cents) {
  std::string chords = "[";
  for (const Bar& b : kProgression) {
    chords += "[";
    for (int n : b.notes) chords += std::to_string(n) + ",";
    chords += "],";
  }
  chords += "]";
  return "import mido\n"
         "f = mido.MidiFile(ticks_per_beat=480)\n"
         "t = mido.MidiTrack(); f.tracks.append(t)\n"
         "t.append(mido.MetaMessage('set_tempo', tempo=500000))\n"
         "t.append(mido.Message('program_change', program=" +
         std::to_string(program) +
         ", time=0))\n"
         "t.append(mido.Message('pitchwheel', pitch=" +
         std::to_string(cents * 8192 / 200) +
         ", time=0))\n"
         "for c in " +
         chords + ":\n" +
         (arpeggio ? "    tones = c[1:] + [c[1] + 12]\n"
                     "    for i in [0, 1, 2, 3, 2, 1, 2, 3]:\n"
                     "        t.append(mido.Message('note_on', note=tones[i], velocity=90, "
                     "time=0))\n"
                     "        t.append(mido.Message('note_off', note=tones[i], velocity=0, "
                     "time=240))\n"
                   : "    for n in c: t.append(mido.Message('note_on', note=n, velocity=90, "
                     "time=0))\n"
                     "    for i, n in enumerate(c):\n"
                     "        t.append(mido.Message('note_off', note=n, velocity=0, time=4 * "
                     "480 if i == 0 else 0))\n") +
         "t.append(mido.MetaMessage('end_of_track', time=0))\n"
         "f.save('" +
         out.string() + "')\n";
}

// The grand piano, whose chords decay (the analysis then hears the next
// chord's attack over the last beat of a bar on a few bars), the string
// ensemble, which holds them, and the nylon guitar arpeggiating them on a
// source detected as one voice; and the strings 40 cents sharp on a source
// whose notes read 45 cents flat (as a decaying polyphonic detection read
// one such progression: a chroma on the notes' tuning names every chord a
// semitone up), and the guitar 35 cents flat with notes on the grid (as a
// percussive detection places them).
struct Instrument {
  const char* name;
  int program;
  bool arpeggio;
  int cents;        // the audio's tuning
  int notes_cents;  // where the source's notes sit, with `cents` not 0
};

// One note a bar on the bar's bass, `cents` off the grid, as detected notes
// of the source (with detection data for the tuning estimate to read).
void add_bass_notes(ProjectState& st, int cents) {
  Source& source = st.document.sources.back();
  constexpr std::int64_t kBar = 96000;  // samples of a bar at 120 bpm, 48 kHz
  for (std::size_t bar = 0; bar < kProgression.size(); ++bar) {
    Note n = test::make_note(
        {.id = 100 + bar,
         .start = static_cast<std::int64_t>(bar) * kBar,
         .end = static_cast<std::int64_t>(bar + 1) * kBar,
         .centre_cents = static_cast<float>(100 * kProgression[bar].notes.front() + cents)});
    n.analysed.energy = 1.0f;
    source.notes.push_back(n);
  }
  st.document.next_note_id = 100 + kProgression.size();
  auto detection = std::make_shared<DetectionData>();
  detection->sample_rate = 48000;
  detection->hop = 240;
  source.detection = detection;
}

TEST(ChordsJudged, AFluidsynthProgressionIsNamedOnMostBeats) {
  if (!have_tools()) GTEST_SKIP() << "fluidsynth, fluid-soundfont-gm and python3-mido are needed";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("nv_chords_judge_" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(dir);
  for (const Instrument& instrument :
       {Instrument{"piano", 0, false, 0, 0}, Instrument{"strings", 48, false, 0, 0},
        Instrument{"guitar_arpeggio", 24, true, 0, 0},
        Instrument{"strings_sharp", 48, false, 40, -45},
        Instrument{"guitar_arpeggio_flat", 24, true, -35, 0}}) {
    SCOPED_TRACE(instrument.name);
    const auto mid = dir / "progression.mid";
    const auto wav = dir / "progression.wav";
    const auto script = dir / "write.py";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
      std::fputs(
          midi_script(mid, instrument.program, instrument.arpeggio, instrument.cents).c_str(), f);
      std::fclose(f);
    }
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "'").c_str()), 0);
    ASSERT_EQ(std::system(("fluidsynth -ni -q -r 48000 -g 0.8 -F '" + wav.string() + "' '" +
                           kSoundFont + "' '" + mid.string() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    auto audio = load_audio(wav);
    ASSERT_TRUE(audio.has_value());

    ProjectState st = new_project_state(48000);
    const std::uint32_t id = test::add_source(st, {}, 0, false);
    if (instrument.arpeggio) st.document.sources.back().algorithm = Algorithm::melodic;
    if (instrument.cents != 0) add_bass_notes(st, instrument.notes_cents);
    st.source_audio[id] = std::make_shared<AudioBuffer>(*audio);
    const auto r = test::run(st, "chords.analyze");
    ASSERT_TRUE(r) << test::error_text(r);

    // Each beat's middle against the chord written over it (4 beats a bar).
    std::size_t beats = 0, named = 0;
    for (std::size_t bar = 0; bar < kProgression.size(); ++bar)
      for (int b = 0; b < 4; ++b) {
        const double beat = static_cast<double>(bar * 4 + b) + 0.5;
        const ChordSpan* span = chord_at_beat(st.document, beat);
        ++beats;
        if (span && chord_symbol(span->chord) == kProgression[bar].symbol) ++named;
      }
    RecordProperty(std::string("beats_named_") + instrument.name,
                   std::to_string(named) + " of " + std::to_string(beats));
    EXPECT_GE(static_cast<double>(named), 0.8 * static_cast<double>(beats))
        << named << " of " << beats << " beats: " << r->dump();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nv
