/*
 * Carries out the note commands and lists them in the table at the end. Most handlers hand a small
 * rule to `edit_notes`, which resolves the selector, refuses an empty list, runs the rule on the
 * notes it finds and counts their revisions. Deletion, fades and pitch quantizing resolve the ids
 * themselves, because they also touch the selection or neighbouring notes, or must compute every
 * result before writing one. Bad arguments are refused before any note is written. The answer
 * lists the resolved ids, including notes whose values stayed the same.
 */
#include "commands/families/note/cmd_note.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/note_naming.hpp"
#include "commands/runtime/select.hpp"
#include "model/document/document.hpp"
#include "model/music/chord_key.hpp"
#include "model/music/note_name.hpp"
#include "model/music/pitch_naming.hpp"
#include "model/music/tempo_map.hpp"

namespace nv::cmd_note {

namespace {

CommandError no_notes_selected() {
  return CommandError::failed("no notes selected");
}

// A short list looks its notes up one by one; a long one builds the index once.
constexpr std::size_t kLinearLookups = 8;

// Calls `rule` on the note of each id that names one, in list order.
template <class Rule>
void for_each_note(Document& doc, const std::vector<std::uint64_t>& ids, Rule&& rule) {
  // The limit is inclusive: 8 ids are looked up singly, 9 build the index. Both paths skip an id
  // that names no note, so the length of the list does not change the outcome.
  if (ids.size() <= kLinearLookups) {
    for (std::uint64_t id : ids)
      if (Note* n = find_note(doc, id)) rule(*n);
    return;
  }
  // The finder answers with positions in the source and note lists, so `rule` may change a note
  // but must not add or remove notes or sources while the loop runs.
  const NoteFinder finder(doc, ids);
  for (std::uint64_t id : ids)
    if (const auto at = finder.find(id)) rule(doc.sources[at->source].notes[at->index]);
}

// The per-note edit: resolve, refuse an empty list, apply `rule` and count a
// revision on every note found, answer the resolved ids.
template <class Rule>
CommandOutcome<ChangedNotes> edit_notes(ProjectState& state,
                                        const std::optional<std::string>& select, Rule&& rule) {
  auto ids = resolve_note_targets(state, select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(no_notes_selected());
  for_each_note(state.document, *ids, [&](Note& n) {
    rule(n);
    // Counted here for every note the rule ran on, even if the rule returned early. A rule that
    // counted its own revision would raise it by 2.
    n.revision += 1;
  });
  return changed_notes_result(*ids);
}

// With 300 stored and 50 given, a relative edit yields 350 and an absolute one 50. The result is
// not limited here; callers clamp the sum, not the given amount.
float relative_or(float current, float given, bool relative) {
  return relative ? current + given : given;
}

// A steepness of 0 stores no shape at all, which restores the original transition. Other values
// are held to the range, so 150 is stored as 100.
std::optional<TransitionShape> steepness_shape(float steepness_pct) {
  static constexpr float kLimit = 100.0f;
  if (steepness_pct == 0.0f) return std::nullopt;
  return TransitionShape{std::clamp(steepness_pct, -kLimit, kLimit)};
}

// --- the simple edits ------------------------------------------------------------------

CommandOutcome<ChangedNotes> handle_note_set_formant(ProjectState& state, Amount args) {
  static constexpr float kLimit = 2400.0f;  // two octaves
  return edit_notes(state, args.select, [&](Note& n) {
    // Since the sum is clamped, 2300 plus 200 is stored as 2400, and a later relative -200 starts
    // from there and gives 2200.
    n.edits.formant_cents =
        std::clamp(relative_or(n.edits.formant_cents, args.value, args.relative), -kLimit, kLimit);
  });
}

CommandOutcome<ChangedNotes> handle_note_set_gain(ProjectState& state, Amount args) {
  static constexpr float kFloorDb = -96.0f;
  static constexpr float kCeilingDb = 24.0f;
  return edit_notes(state, args.select, [&](Note& n) {
    n.edits.gain_db =
        std::clamp(relative_or(n.edits.gain_db, args.value, args.relative), kFloorDb, kCeilingDb);
    // Set on every call, even if the clamped level equals the old one.
    n.edits.gain_manual = true;
  });
}

CommandOutcome<ChangedNotes> handle_note_set_sibilant_balance(ProjectState& state, Amount args) {
  static constexpr float kLimit = 100.0f;
  return edit_notes(state, args.select, [&](Note& n) {
    n.edits.sibilant_balance_pct = std::clamp(
        relative_or(n.edits.sibilant_balance_pct, args.value, args.relative), -kLimit, kLimit);
  });
}

CommandOutcome<ChangedNotes> handle_note_set_pitch_transition(ProjectState& state, Steepness args) {
  return edit_notes(state, args.select, [&](Note& n) {
    n.edits.pitch_transition = steepness_shape(args.steepness_pct);
  });
}

CommandOutcome<ChangedNotes> handle_note_set_formant_transition(ProjectState& state,
                                                                Steepness args) {
  return edit_notes(state, args.select, [&](Note& n) {
    n.edits.formant_transition = steepness_shape(args.steepness_pct);
  });
}

CommandOutcome<ChangedNotes> handle_note_set_amplitude_transition(ProjectState& state,
                                                                  Steepness args) {
  return edit_notes(state, args.select, [&](Note& n) {
    n.edits.amplitude_transition = steepness_shape(args.steepness_pct);
  });
}

CommandOutcome<ChangedNotes> handle_note_set_pitch_curve_scale(ProjectState& state,
                                                               CurveScale args) {
  static constexpr float kLimit = 200.0f;
  return edit_notes(state, args.select, [&](Note& n) {
    PitchCurveScale& s = n.edits.pitch_curve_scale;
    // Modulation and drift are independent: an omitted one keeps its stored value, also in a
    // relative edit.
    if (args.modulation_pct)
      s.modulation_pct = relative_or(s.modulation_pct, *args.modulation_pct, args.relative);
    if (args.drift_pct) s.drift_pct = relative_or(s.drift_pct, *args.drift_pct, args.relative);
    // Both are clamped after the optional additions: 150 stored plus a relative 80 gives 230, held
    // at 200. The lower limit is negative because a negative scale inverts the curve.
    s.modulation_pct = std::clamp(s.modulation_pct, -kLimit, kLimit);
    s.drift_pct = std::clamp(s.drift_pct, -kLimit, kLimit);
    n.edits.pitch_manual = true;
  });
}

CommandOutcome<ChangedNotes> handle_note_mute(ProjectState& state, Mute args) {
  // The toggle reads each note's own state, so a selection of muted and unmuted notes swaps them
  // and does not bring them to one state.
  return edit_notes(state, args.select,
                    [&](Note& n) { n.edits.muted = args.muted.value_or(!n.edits.muted); });
}

// The note stays in its source's list, marked silent and muted, so the positions of other notes do
// not shift. An empty list is no error here: nothing changes and the answer is empty.
CommandOutcome<ChangedNotes> handle_note_delete(ProjectState& state, Select args) {
  auto ids = resolve_note_targets(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  for_each_note(state.document, *ids, [](Note& n) {
    n.edits.muted = true;
    n.kind = NoteKind::silent;
    n.revision += 1;
  });
  // The binary search below needs sorted ids. Sorting a copy leaves the answer in the order the
  // selector gave.
  std::vector<std::uint64_t> gone = *ids;
  std::sort(gone.begin(), gone.end());
  std::erase_if(state.document.selection,
                [&](std::uint64_t id) { return std::binary_search(gone.begin(), gone.end(), id); });
  return changed_notes_result(*ids);
}

// --- separation type and fades ---------------------------------------------------------

CommandOutcome<ChangedNotes> handle_note_set_separation_type(ProjectState& state, SepType args) {
  // Stays empty when no kind was passed, which the rule below takes as a request to toggle.
  std::optional<SeparationType> given;
  if (args.kind) {
    // A kind was passed but its text matched neither name. It has to be refused here, or it would
    // be mistaken for an omitted kind and toggle the notes.
    if (!args.kind->value)
      return std::unexpected(CommandError::invalid_arguments("bad kind " + args.kind->text));
    given =
        *args.kind->value == GivenSeparation::soft ? SeparationType::soft : SeparationType::hard;
  }
  return edit_notes(state, args.select, [&](Note& n) {
    if (n.separation_before == SeparationType::none) return;
    if (given)
      n.separation_before = *given;
    else
      n.separation_before =
          n.separation_before == SeparationType::soft ? SeparationType::hard : SeparationType::soft;
  });
}

std::optional<Fade> stored_fade(const Fade& f) {
  // Written as a negated comparison so that a NaN length counts as no fade, just like zero and
  // negative lengths.
  if (!(f.length > 0.0f)) return std::nullopt;
  return f;
}

CommandOutcome<ChangedNotes> handle_note_fade(ProjectState& state, FadeArgs args) {
  auto ids = resolve_note_targets(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(no_notes_selected());
  for_each_note(state.document, *ids, [&](Note& n) {
    // Discarding wins over fades passed in the same call. It leaves separations as they are: one
    // made hard by an earlier fade does not turn soft again.
    if (args.discard) {
      n.edits.fade_in.reset();
      n.edits.fade_out.reset();
    } else {
      // Each side is handled only if passed, so setting a fade in keeps a stored fade out.
      if (args.fade_in) {
        n.edits.fade_in = stored_fade(*args.fade_in);
        if (n.separation_before == SeparationType::soft) n.separation_before = SeparationType::hard;
      }
      if (args.fade_out) n.edits.fade_out = stored_fade(*args.fade_out);
    }
    n.revision += 1;
  });
  // A fade out ends the note on its own: the note after it can no longer
  // join it softly, whether or not that note is selected.
  if (args.fade_out && !args.discard) {
    std::vector<std::uint64_t> faded = *ids;
    std::sort(faded.begin(), faded.end());
    // Read through the list alone, written only where a note changes.
    for (Source& s : state.document.sources) {
      const NoteList& notes = s.notes;
      std::size_t i = 0;
      // Stops one short of the end, since the last note has no follower; an empty list is skipped
      // too. `i` moves in step with `it`, so the follower is at `i + 1`: if the note at 0 fades
      // out, the one at 1 turns hard.
      for (auto it = notes.begin(); it != notes.end() && std::next(it) != notes.end(); ++it, ++i) {
        if (!std::binary_search(faded.begin(), faded.end(), it->id)) continue;
        if (std::next(it)->separation_before != SeparationType::soft) continue;
        Note& next = s.notes[i + 1];
        next.separation_before = SeparationType::hard;
        // The follower may lie outside the selection, where the first loop never reached it, so
        // its change is counted here.
        next.revision += 1;
      }
    }
  }
  return changed_notes_result(*ids);
}

// --- pitch -----------------------------------------------------------------------------

CommandOutcome<ChangedNotes> handle_note_set_pitch(ProjectState& state, SetPitch args) {
  // An absolute target wins over relative amounts, and a name wins over cents.
  std::optional<float> target;
  if (args.name) {
    const auto midi = parse_note_name(*args.name);
    if (!midi)
      return std::unexpected(CommandError::invalid_arguments("bad note name " + *args.name));
    // A name is relative to the document's reference pitch, so that offset is added: MIDI note 69
    // with an offset of -20 cents gives 6880. A target passed in cents is used as it is.
    const float r = static_cast<float>(reference_offset_cents(state.document));
    target = static_cast<float>(*midi) * 100.0f + r;
  } else if (args.cents) {
    target = *args.cents;
  }
  // The two relative amounts add up: 2 semitones and -15 cents make 185 cents. Without a target, a
  // sum of 0 is refused below, even if zeros were passed explicitly.
  const float amount = args.semitones.value_or(0.0f) * 100.0f + args.offset_cents.value_or(0.0f);
  if (!target && amount == 0.0f)
    return std::unexpected(
        CommandError::invalid_arguments("give name, cents, semitones or offset_cents"));
  return edit_notes(state, args.select, [&](Note& n) {
    // The stored value is an offset from the analysed centre. An absolute target therefore
    // replaces earlier edits: centre 6030 and target 6000 give -30. A relative move builds on
    // them: 100 more gives 70.
    const float offset =
        target ? *target - n.analysed.centre_cents : n.edits.pitch_offset_cents + amount;
    // A note without a centre, or a move past the float range, has no
    // offset to store: the note keeps its pitch.
    if (!std::isfinite(offset)) return;
    n.edits.pitch_offset_cents = offset;
    n.edits.pitch_manual = true;
  });
}

}  // namespace

// Works in two passes: the first computes every offset and may fail, the second only writes.
// Writing during the first pass would leave some notes snapped when a later id turns out to be
// unknown.
CommandOutcome<ChangedNotes> quantize_pitch(ProjectState& state, const QuantizePitch& args) {
  auto ids = resolve_note_targets(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(no_notes_selected());
  Document& doc = state.document;
  const NoteFinder finder(doc, *ids);
  struct Target {
    NotePlace at;
    float offset;
  };
  std::vector<Target> targets;
  targets.reserve(ids->size());
  for (std::uint64_t id : *ids) {
    const auto at = finder.find(id);
    // Unlike the edits that go through `for_each_note`, an id without a note fails the whole
    // command.
    if (!at)
      return std::unexpected(CommandError::invalid_arguments("no note " + std::to_string(id)));
    const Source& source = doc.sources[at->source];
    const Note& n = source.notes[at->index];
    // The grid is asked at the beat where the note starts on the timeline after its time edits, so
    // the source's offset and the edited span both count, not the analysed position.
    const double start = static_cast<double>(source_timeline_offset(doc, source.id)) +
                         static_cast<double>(note_edited_span(n).start);
    const double beat = tempo_map_sample_to_beat(doc.tempo, start);
    const float centre = n.analysed.centre_cents;
    const float pitch = centre + n.edits.pitch_offset_cents;
    float snapped = snap_pitch(state, pitch, beat, SnapDirection::either);
    // Keeping the offset keeps the note's analysed intonation: how far its
    // centre lies from the grid at its beat is added back to the snapped pitch.
    if (args.keep_offset)
      snapped += centre - snap_pitch(state, centre, beat, SnapDirection::either);
    // Stored relative to the centre. On a plain semitone grid, centre 6030 with offset 40 sounds
    // at 6070 and snaps to 6100, giving 70. With `keep_offset`, the centre's 30 cents above 6000
    // are added back, giving 6130 and an offset of 100.
    targets.push_back({*at, snapped - centre});
  }
  for (const Target& t : targets) {
    Note& n = doc.sources[t.at.source].notes[t.at.index];
    // A note without a centre cannot be placed on the grid; it keeps its pitch.
    if (!std::isfinite(t.offset)) continue;
    n.edits.pitch_offset_cents = t.offset;
    n.edits.pitch_manual = true;
    // Only notes actually written count a revision; those skipped above do not, though their ids
    // are still in the answer.
    n.revision += 1;
  }
  return changed_notes_result(*ids);
}

namespace {

// Gives the public function the by-value argument form the other handlers in the table have.
CommandOutcome<ChangedNotes> handle_note_quantize_pitch(ProjectState& state, QuantizePitch args) {
  return quantize_pitch(state, args);
}

}  // namespace

CommandRows commands() {
  static constexpr CommandSpec own[] = {
      make_command<&handle_note_set_pitch>(
          "note.set_pitch",
          "Set the pitch of notes: absolute (`name` or `cents` above MIDI 0) or relative "
          "(`semitones`, `offset_cents`).",
          Effect::document),
      make_command<&handle_note_quantize_pitch>(
          "note.quantize_pitch",
          "Snap notes to the nearest allowed pitch under the current snap mode (double click "
          "with the Pitch Tool). `keep_offset` keeps the cents offset (Alt).",
          Effect::document),
      make_command<&handle_note_set_pitch_curve_scale>(
          "note.set_pitch_curve_scale",
          "Set Pitch Modulation and Pitch Drift in percent (100 original, 0 flat, negative "
          "inverts). `relative` adds.",
          Effect::document),
      make_command<&handle_note_set_pitch_transition>(
          "note.set_pitch_transition",
          "Set the steepness (-100 to 100 percent) of the pitch transition into each note.",
          Effect::document),
      make_command<&handle_note_set_formant>(
          "note.set_formant", "Set the formant offset of notes in cents. `relative` adds.",
          Effect::document),
      make_command<&handle_note_set_formant_transition>(
          "note.set_formant_transition",
          "Set the steepness of the formant transition into each note.", Effect::document),
      make_command<&handle_note_set_gain>(
          "note.set_gain", "Set the level of notes in dB. `relative` adds.", Effect::document),
      make_command<&handle_note_mute>(
          "note.mute",
          "Mute or unmute notes (Amplitude Tool double click, Note Off). `muted` omitted toggles.",
          Effect::document),
      make_command<&handle_note_set_amplitude_transition>(
          "note.set_amplitude_transition",
          "Set the steepness of the amplitude transition into each note.", Effect::document),
      make_command<&handle_note_fade>(
          "note.fade",
          "Set fade in and fade out of notes: length as a share of the note (0 to 1) and curve "
          "(-1 to 1). A fade makes the separations hard.",
          Effect::document),
      make_command<&handle_note_set_sibilant_balance>(
          "note.set_sibilant_balance",
          "Set Sibilant Balance in percent (-100 to 100; Melodic and Percussive Pitched).",
          Effect::document),
      make_command<&handle_note_set_separation_type>(
          "note.set_separation_type",
          "Set the separation before notes to soft or hard (Separation Type Tool).",
          Effect::document),
      make_command<&handle_note_delete>(
          "note.delete", "Delete notes: their audio is muted and they are removed from the editor.",
          Effect::document),
  };
  // Checked at compile time, so a badly formed row stops the build. The table is static and
  // outlives the call.
  static_assert(command_rows_well_formed(own));
  return own;
}

}  // namespace nv::cmd_note
