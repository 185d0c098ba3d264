// The algorithm inspector through the seam: the source it shows, each
// control to its one "source.set_params", and the information lines.
#include "ui/panels/algorithm_inspector.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "commands/runtime/project_state.hpp"
#include "model/document/detection_data.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// Drives the algorithm inspector without a window and checks the commands it queues. The bench
// holds two sources and keeps its project, toolkit state and call list across runs; a run draws
// the panel into a fixed pane while a script feeds it input. Finding a control needs a drawn frame
// first, so the lookup runs an idle one and the click comes in a second run. No queued call is
// executed here, so the document changes just where a test writes to it.
struct InspectorBench {
  ProjectState project = new_project_state(48000);
  std::vector<CommandCall> calls;
  Headless h;

  InspectorBench() {
    for (std::uint32_t id : {4u, 7u}) {
      Source s;
      // Note ids follow from the source id, 4 giving 400 and 7 giving 700, so a selected note
      // tells which source is meant.
      s.id = id;
      Note n;
      n.id = id * 100;
      s.notes.push_back(n);
      project.document.sources.push_back(std::move(s));
    }
  }
  void run(const Script& script) {
    h.run(script.frames(), [&](Ui& ui) {
      Ui pane = ui.child(Rect{{0, 0}, {320, 600}}, "algo", Layout::top_down());
      draw_algorithm_inspector(pane, project, h.palette(), calls);
    });
  }
  Vec2 at(const char* label) {
    run(Script{}.idle());
    const AccessNode* n = h.last().node(label);
    EXPECT_NE(n, nullptr) << label;
    // A missing label has already failed the test; the default point merely lets the run go on
    // without a null access.
    return n ? n->rect.center() : Vec2{};
  }
};

TEST(AlgorithmInspector, EachControlPushesOnlyItsFields) {
  struct Case {
    const char* control;
    const char* params;
  } cases[] = {
      {"Tonal", R"({"playback_type":"tonal"})"},  // the selected one pushes again
      {"Complex", R"({"playback_type":"complex"})"},
      {"Crisp", R"({"character":"crisp"})"},
      {"Formant Correction",
       R"({"formant_correction_up_pct":0.0,"formant_correction_down_pct":0.0})"},
      {"Sibilant Handling", R"({"sibilant_handling":false})"},
      {"Robust Pitch Curve", R"({"robust_pitch_curve":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    // A fresh bench per case, so no earlier click or queued call carries over.
    InspectorBench b;
    b.project.document.selection = {700};  // a note of the second source
    b.run(Script{}.click(b.at(c.control)));
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(b.calls[0].name, "source.set_params");
    EXPECT_EQ(b.calls[0].args["source"], 7);
    // Whole values are compared, so an extra field in the params fails too.
    EXPECT_EQ(b.calls[0].args["params"], json::Value::parse(c.params));
  }

  // Correction off is switched on at 100 % both ways, whatever it was.
  InspectorBench b;
  auto det = std::make_shared<DetectionData>();
  det->params.formant_correction_up_pct = 0;
  det->params.formant_correction_down_pct = 0;
  // With nothing selected the panel works on the first source, so the detection goes there.
  b.project.document.sources[0].detection = det;
  b.run(Script{}.click(b.at("Formant Correction")));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].args["params"],
            json::Value::parse(
                R"({"formant_correction_up_pct":100.0,"formant_correction_down_pct":100.0})"));
}

TEST(AlgorithmInspector, InformationLinesAndTheEmptyDocument) {
  InspectorBench b;
  b.project.document.sources[0].algorithm = Algorithm::percussive_pitched;
  b.run(Script{}.idle());
  EXPECT_NE(b.h.last().node("PercussivePitched, 1 notes"), nullptr);
  EXPECT_EQ(b.h.last().node("Playback Tonal, tracker "), nullptr) << "never detected";

  auto det = std::make_shared<DetectionData>();
  det->params.playback_type = PlaybackType::tonal_high;
  det->tracker = "yin-viterbi-1";
  b.project.document.sources[0].detection = det;
  b.run(Script{}.idle());
  EXPECT_NE(b.h.last().node("Playback TonalHigh, tracker yin-viterbi-1"), nullptr);

  InspectorBench empty;
  // Without sources the hint replaces the controls.
  empty.project.document.sources.clear();
  empty.run(Script{}.idle());
  EXPECT_NE(empty.h.last().node("Import audio to begin (File > Import Audio)."), nullptr);
  EXPECT_EQ(empty.h.last().node("Tonal"), nullptr);
}

}  // namespace
}  // namespace nv::ui
