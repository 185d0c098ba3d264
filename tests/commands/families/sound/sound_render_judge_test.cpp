// The Sound Editor judged from outside: sox makes a sawtooth, one harmonic
// bar is raised by command, the source is rendered, and NumPy reads the
// harmonic levels of both files while ffprobe reads their format and length.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "model/document/detection_data.hpp"
#include "model/storage/audio_file.hpp"
#include "render/driver/render_source.hpp"

namespace nv {
namespace {

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string output_of(const std::string& cmd) {
  std::string text;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) text += buf;
  pclose(pipe);
  return text;
}

// codec, rate, channels and sample count of the one audio stream.
std::string probe(const std::filesystem::path& p) {
  return output_of(
      "ffprobe -v error -select_streams a:0 -count_packets -show_entries "
      "stream=codec_name,sample_rate,channels,duration_ts -of csv=p=0 '" +
      p.string() + "'");
}

// The level in dB of harmonics 1 to 6 of a 220 Hz tone (Hann-windowed
// spectrum of the middle second, peak within 10 Hz of each harmonic), one
// number a line.
constexpr const char* kHarmonics = R"(
import sys, wave, numpy as np
def levels(path):
    w = wave.open(path)
    x = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(float)
    r = w.getframerate()
    seg = x[r // 2: r // 2 + r]
    s = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
    f = np.fft.rfftfreq(len(seg), 1.0 / r)
    return [20 * np.log10(s[(f > 220 * k - 10) & (f < 220 * k + 10)].max()) for k in range(1, 7)]
a, b = levels(sys.argv[1]), levels(sys.argv[2])
for u, v in zip(a, b): print(v - u)
)";

TEST(SoundEditorJudged, ARaisedHarmonicBarRaisesThatHarmonic) {
  if (!have("sox") || !have("ffprobe") || std::system("/usr/bin/python3 -c 'import numpy'") != 0)
    GTEST_SKIP() << "sox, ffprobe and python3-numpy are needed";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("nv_sound_judge_" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(dir);
  const auto in = dir / "saw.wav";
  const auto out = dir / "shaped.wav";
  ASSERT_EQ(
      std::system(("sox -n -r 48000 -c 1 -b 16 '" + in.string() + "' synth 2 sawtooth 220 vol 0.5")
                      .c_str()),
      0);
  auto audio = load_audio(in);
  ASSERT_TRUE(audio.has_value());
  const auto length = static_cast<std::int64_t>(audio->channels[0].size());

  ProjectState st = new_project_state(48000);
  const std::uint32_t id = test::add_source(
      st, {{.id = 1, .start = 0, .end = length, .centre_cents = 5700.0f}}, 0, false);
  Source& src = st.document.sources.front();
  src.notes[0].analysed.energy = 1.0f;
  auto detection = std::make_shared<DetectionData>();
  detection->hop = 256;
  detection->sample_rate = 48000;
  detection->pitch.assign(static_cast<std::size_t>(length) / 256 + 2, 220.0f);
  src.detection = detection;
  st.source_audio[id] = std::make_shared<AudioBuffer>(*audio);

  ASSERT_TRUE(
      test::run(st, "sound_editor.set_bar", R"({"area": "harmonics", "index": 3, "db": 12})"));
  const std::vector<Note> notes = src.notes.to_vector();
  render::RenderInput input;
  input.notes = notes;
  input.audio = &*audio;
  input.analysis = detection.get();
  input.sound = &src.sound;
  const AudioBuffer shaped = render::render_source(input, st.render);
  ASSERT_TRUE(write_wav(out, shaped, SampleFormat::Int16).has_value());

  EXPECT_EQ(probe(out), probe(in));
  EXPECT_EQ(probe(in), "pcm_s16le,48000,1,96000\n");
  const auto script = dir / "harmonics.py";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(kHarmonics, f);
    std::fclose(f);
  }
  const std::string diffs = output_of("/usr/bin/python3 '" + script.string() + "' '" + in.string() +
                                      "' '" + out.string() + "'");
  std::vector<double> d;
  for (std::size_t at = 0; at < diffs.size();) {
    const std::size_t end = diffs.find('\n', at);
    d.push_back(std::stod(diffs.substr(at, end - at)));
    at = end == std::string::npos ? diffs.size() : end + 1;
  }
  ASSERT_EQ(d.size(), 6u) << diffs;
  // The shaping keeps the note's overall level, so every harmonic moves by
  // the same normalisation (about -1.6 dB here): harmonic 3 lies 12 dB above
  // where the others went, and the others keep their balance.
  const double others = (d[0] + d[1] + d[3] + d[4] + d[5]) / 5.0;
  EXPECT_NEAR(d[2] - others, 12.0, 1.5);
  for (std::size_t k : {0u, 1u, 3u, 4u, 5u}) EXPECT_NEAR(d[k], others, 0.5) << "harmonic " << k + 1;
  EXPECT_LT(others, 0.0);  // the level kept: the others went down, not up
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nv
