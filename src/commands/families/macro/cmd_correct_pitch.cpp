// "macro.correct_pitch": each note's pitch centre pulled toward the project's
// pitch grid (chromatic, key scale or chord scale) and its slow drift reduced.

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "analysis/harmony/tuning_offset.hpp"
#include "analysis/notes/anatomy.hpp"
#include "analysis/pitch/centre.hpp"
#include "commands/families/macro/cmd_macro.hpp"
#include "commands/families/note/cmd_note.hpp"
#include "commands/runtime/note_naming.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/music/scale.hpp"
#include "render/driver/measure_render.hpp"

namespace nv::cmd_macro {

namespace {

// Switched on, or not overridden and of the active kind; a deleted note
// never takes part.
bool eligible(const Note& n) {
  return n.kind != NoteKind::silent &&
         n.edits.assignment.activated.value_or(n.kind == NoteKind::active);
}

// The correction that keeps the note's analysed centre where it was once its
// drift is scaled to `kept` percent: scaling the drift moves the centre the
// analysis would find.
double recenter_after_drift(const ProjectState& state, const Source& source, const Note& note,
                            double kept) {
  // The centre is measured again only when little enough drift is kept; from the configured
  // percentage upward no correction is made.
  if (kept >= static_cast<double>(state.macros.recenter_below_pct)) return 0.0;
  const DetectionData* d = source.detection.get();
  if (d == nullptr || d->sample_rate == 0) return 0.0;
  const std::uint64_t n = d->rms.size();
  const std::uint64_t s = note.analysed.frame_start;
  const std::uint64_t length = note.analysed.curve.size();
  // The note's frames are clipped to the detection: start 90 and length 25 in 100 frames leave 10.
  // Testing s > n first keeps the unsigned n - s from wrapping.
  const std::size_t m = s > n ? 0 : static_cast<std::size_t>(std::min(length, n - s));
  if (m == 0) return 0.0;
  std::vector<float> p(m);
  const float centre = note.analysed.centre_cents;
  // The curve already contains the full drift, so only the difference is added: keeping 40 percent
  // gives -0.6, which takes away 60 percent of the drift.
  const double scale = kept / 100.0 - 1.0;
  for (std::size_t i = 0; i < m; ++i) {
    const double drift = i < note.analysed.drift.size() ? note.analysed.drift[i] : 0.0;
    p[i] = static_cast<float>(note.analysed.curve[i] + centre + drift * scale);
  }
  const std::span<const float> level(d->rms.data() + s, m);
  const double frame_seconds = static_cast<double>(d->hop) / static_cast<double>(d->sample_rate);
  const DetectConfig& detect = state.detect;
  // The stable ranges are found anew on the rescaled curve, since the centre below is measured
  // over them.
  const AnatomyFrames anatomy =
      analyze_note_anatomy(p, level, frame_seconds, detect.segment.anatomy);
  // Confidence is passed only when it covers all m frames; otherwise an empty span stands for
  // none.
  const std::span<const float> confidence =
      d->confidence.size() >= s + m ? std::span<const float>(d->confidence.data() + s, m)
                                    : std::span<const float>{};
  const NoteCurves curves{p, level, confidence, frame_seconds};
  const auto found = note_centre(curves, anatomy.stable, detect.segment.centre);
  if (!found || !std::isfinite(*found)) return 0.0;
  // If the centre would be found at 6012 instead of 6000, the answer is -12, which cancels the
  // move.
  return static_cast<double>(centre) - static_cast<double>(*found);
}

// The first step k in 1 .. 1199 cents from the grid pitch c toward the note
// at which the grid moves by more than a cent. Snapping is monotone in the
// pitch, so once the grid has left c it never returns: the first such k is
// found by halving instead of by a walk of up to 1199 snaps.
double grid_step(const ProjectState& state, float c, double beat, double direction) {
  const auto distance = [&](int k) {
    return std::abs(static_cast<double>(snap_pitch(state, static_cast<float>(c + k * direction),
                                                   beat, SnapDirection::either)) -
                    c);
  };
  // The halving keeps hi at a step where the grid has moved and each step below lo at one where it
  // has not, so both meet at the first move.
  int lo = 1, hi = 1199;
  if (distance(hi) > 1.0) {
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (distance(mid) > 1.0)
        hi = mid;
      else
        lo = mid + 1;
    }
    // The answer is how far the grid moved, not the step k: on a semitone grid the snap changes
    // after about 50 cents, but the result is 100.
    return distance(lo);
  }
  // With no move within 1199 cents, a full octave is tried, and then a semitone is assumed so that
  // the caller still gets a usable width.
  const double far = distance(1200);
  return far > 1.0 ? far : 100.0;
}

// Corrections are collected first and written after the loop. The pointer leads into the source's
// notes, so those lists must not be restructured in between.
struct Correction {
  Note* note = nullptr;
  float offset = 0.0f;
};

CommandOutcome<CorrectPitchResult> handle_macro_correct_pitch(ProjectState& state,
                                                              CorrectPitch args) {
  auto ids = macro_note_list(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  Document& doc = state.document;
  const MacroConfig& cfg = state.macros;

  const PitchSnap remembered = doc.prefs.pitch_snap;
  // The chord scale wins when asked for. A remembered key or chord grid is kept; none or chromatic
  // turns into the key grid, unless the project scale is itself chromatic.
  PitchSnap mode = remembered;
  if (args.snap_to_chord_scale)
    mode = PitchSnap::chord;
  else if (remembered == PitchSnap::none || remembered == PitchSnap::chromatic)
    mode = scale_is_standard_chromatic(doc.scale) ? PitchSnap::chromatic : PitchSnap::key;
  const bool naming_offset = doc.prefs.pitch_naming == PitchNaming::offset;
  std::map<std::uint64_t, std::int32_t> named;
  if (naming_offset) {
    for (const Source& s : doc.sources) named.merge(source_called_semitones(state, s.id));
  }

  const double intensity = std::max(0.0, static_cast<double>(args.intensity_pct));
  const double f = intensity > 100.0 ? 1.0 : intensity / 100.0;
  // The tolerance shrinks as intensity grows: 0 percent gives 1, 25 percent gives 0.5 and 100
  // percent gives 0.
  const double v = 1.0 - std::sqrt(f);
  const double drift = static_cast<double>(args.drift_pct);
  // The share of drift left, held within 0 to 100: a reduction of 30 keeps 70, -5 keeps 100 and
  // 130 keeps 0.
  const double kept = drift > 100.0 ? 0.0 : 100.0 - std::max(0.0, drift);
  const bool recording = args.tuning && args.tuning->value == CorrectionTuning::recording;
  const double reference = reference_offset_cents(doc);
  const float reference32 = static_cast<float>(reference);

  // snap_pitch takes no mode, only the state, so the chosen mode is put into the preferences for
  // the loop. A return added before the restore below would leave the user's preference changed.
  doc.prefs.pitch_snap = mode;
  const NoteFinder finder(doc);
  // Both lists are filled at the first note that needs them, so tuning and timeline offset are
  // worked out once per source.
  std::vector<std::optional<double>> tuning(doc.sources.size());
  std::vector<std::optional<double>> offsets(doc.sources.size());
  std::vector<Correction> corrections;
  for (std::uint64_t id : *ids) {
    const auto place = finder.find(id);
    if (!place) continue;
    Source& source = doc.sources[place->source];
    Note& n = source.notes[place->index];
    if (n.edits.pitch_manual && !args.include_manual) continue;
    if (!eligible(n) || n.analysed.plausibility == 0.0f) continue;
    const float centre = n.analysed.centre_cents;
    // A note without a centre has no distance to its grid pitch.
    if (!std::isfinite(centre)) continue;

    double e = 0.0;
    if (recording || naming_offset) {
      auto& t = tuning[place->source];
      if (!t)
        t = source.detection ? estimate_tuning_offset(*source.detection, source.notes.to_vector(),
                                                      0.0, effective_tuning_config(state))
                                   .cents
                             : 0.0;
      // The tuning difference is wrapped into the range above -50 up to 50 cents: 70 becomes -30
      // and -60 becomes 40. fmod keeps the sign of its input, hence the added 100 for negatives.
      double x = std::fmod(*t - static_cast<double>(reference32) + 50.0, 100.0);
      if (x < 0.0) x += 100.0;
      e = x - 50.0;
      if (e == -50.0) e = 50.0;
    }
    auto& offset = offsets[place->source];
    if (!offset) offset = static_cast<double>(source_timeline_offset(doc, source.id));
    // The grid is looked up at the beat where the edited note starts on the timeline, not where it
    // was recorded.
    const double beat = tempo_map_sample_to_beat(
        doc.tempo, *offset + static_cast<double>(note_edited_span(n).start));
    float c = 0.0f;
    if (!naming_offset) {
      c = snap_pitch(state, centre, beat, SnapDirection::either);
    } else if (auto it = named.find(id); mode == PitchSnap::chromatic && it != named.end()) {
      c = static_cast<float>(static_cast<double>(it->second) * 100.0 + reference);
    } else {
      // The recording's own deviation is taken off before snapping, so a note is matched to the
      // grid pitch it was tuned for; the target adds it back only when correcting to the
      // recording's tuning.
      c = snap_pitch(state, static_cast<float>(centre - e), beat, SnapDirection::either);
    }
    const double target = recording ? static_cast<double>(c) + e : static_cast<double>(c);
    const double direction = centre >= target ? 1.0 : -1.0;
    // Half the way to the next grid pitch, for example 50 cents on a semitone grid. The floor of 1
    // keeps the division below from blowing up.
    const double h = std::max(grid_step(state, c, beat, direction) / 2.0, 1.0);
    double shift = 0.0;
    if (cfg.pitch_percent_law == PercentLaw::tolerance) {
      // Distance in units of h. At 25 percent v is 0.5: a note 15 cents off with h = 50 has k =
      // 0.3 and stays. At 40 cents off k = 0.8 becomes 0.3 * 0.5 + 0.5 = 0.65, or 32.5 cents, a
      // shift of -7.5.
      const double k = (centre - target) / h;
      const double kk =
          v > std::abs(k) ? k
                          : static_cast<float>((k < 0 ? -1.0 : 1.0) * ((std::abs(k) - v) * v + v));
      shift = target + h * kk - centre;
    } else {
      // The linear law covers the same share of any distance: 40 cents above the target at 25
      // percent gives -10.
      shift = (target - centre) * f;
    }
    shift += recenter_after_drift(state, source, n, kept);
    const auto written = static_cast<float>(shift);
    // A shift that is not finite drops the note altogether, so its drift scale stays as it was
    // too.
    if (!std::isfinite(written)) continue;
    corrections.push_back({&n, written});
  }
  doc.prefs.pitch_snap = remembered;

  doc.applied_macros.correct_pitch =
      AppliedCorrectPitch{args.intensity_pct, args.drift_pct, args.snap_to_chord_scale};
  CorrectPitchResult out;
  out.changed.reserve(corrections.size());
  for (const Correction& c : corrections) {
    // The offset replaces the earlier one. It was computed from the analysed centre, so running
    // the command again does not add up.
    c.note->edits.pitch_offset_cents = c.offset;
    c.note->edits.pitch_curve_scale.drift_pct = static_cast<float>(kept);
    c.note->revision += 1;
    out.changed.push_back(c.note->id);
  }

  // Measured after the edits are written, so the new offsets are what gets checked. The walk goes
  // by clip because the formant shift belongs to the track; a source used by two clips can report
  // the same note twice.
  if (state.render.resample.quiet_bypass) {
    std::vector<std::uint64_t> missed;
    for (const Track& track : doc.tracks) {
      for (const Clip& clip : track.clips) {
        const Source* source = find_source(doc, clip.source);
        if (source == nullptr || !source->detection) continue;
        const auto audio = shared_source_audio(state, source->id);
        if (!audio) continue;
        const std::vector<Note> notes = source->notes.to_vector();
        render::RenderInput input;
        input.notes = notes;
        input.traced_shift = source->traced_shift ? &*source->traced_shift : nullptr;
        input.audio = audio.get();
        input.analysis = source->detection.get();
        input.params = source->detection->params;
        input.sound = &source->sound;
        input.formant_cents = track.formant_cents;
        const std::vector<std::uint64_t> ids_here =
            render::measure_rendered_notes(input, state.render);
        missed.insert(missed.end(), ids_here.begin(), ids_here.end());
      }
    }
    out.offset_not_applied = std::move(missed);
  }
  return out;
}

}  // namespace

namespace detail {
CommandRows correct_pitch_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_macro_correct_pitch>(
          "macro.correct_pitch",
          "Correct Pitch: move pitch centres toward the scale by `intensity_pct` and reduce drift "
          "by `drift_pct`.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}
}  // namespace detail

}  // namespace nv::cmd_macro
