/*
 * Holds the operations that change an open project as a whole: making it, installing settings,
 * stepping through undo and redo, and replacing it. The document and the installed settings live
 * side by side in the state, and `settings_rules` records which rule set the settings came from,
 * so that undo and redo derive them again only when the rule set differs. A command takes a
 * snapshot with `push_undo_snapshot` before it edits, and keeps the returned checkpoint in case it
 * fails and has to roll back. Undo and redo are one routine run with the two stacks exchanged.
 */
#include "commands/runtime/project_state.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "model/json/value.hpp"

namespace nv {

DetectConfig default_detect_config() {
  return default_detect_config_record();
}
RenderConfig default_render_config() {
  return render::default_render_config();
}
MacroConfig default_macro_config() {
  return MacroConfig{};
}
HarmonyConfig default_harmony_config() {
  return HarmonyConfig{};
}

namespace {

std::expected<EffectiveSettings, CommandError> derive_for(const ProjectState& state,
                                                          const SettingsDerivation& derive) {
  if (!derive) return std::unexpected(CommandError::failed("settings cannot be derived"));
  return derive(state.document.rules, state.overlays);
}

// Derivation failures here are dropped: the settings in force stay.
void derive_and_install(ProjectState& state, const SettingsDerivation& derive) {
  // Rule set 0 has nothing to derive from, so the sections and `settings_rules` both stay. Going
  // from rules 5 to 0 and back to 5 therefore derives nothing.
  if (state.document.rules == 0) return;
  if (auto settings = derive_for(state, derive))
    project_state_install_settings(state, std::move(*settings));
}

// What installing settings records beside the four sections: the document's
// editing mix in the render section, and the rule set they were derived for.
void settings_installed(ProjectState& state) {
  state.render.editing_mix = state.document.prefs.editing_mix;
  state.settings_rules = state.document.rules;
}

std::uint64_t next_undo_serial() {
  static std::atomic<std::uint64_t> counter{0};
  // `fetch_add` answers the old value, so the first serial is 1 and 0 stays free to mean "no undo
  // step". Relaxed order is enough because only uniqueness matters.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// `from` and `to` are the two stacks of `state` itself. The document is swapped rather than
// copied, so the popped entry carries the replaced document to the other stack under the same
// label.
std::expected<std::string, CommandError> step(ProjectState& state, std::vector<UndoEntry>& from,
                                              std::vector<UndoEntry>& to,
                                              const SettingsDerivation& derive) {
  if (from.empty()) return std::unexpected(CommandError::nothing_to_undo());
  UndoEntry entry = std::move(from.back());
  from.pop_back();
  std::swap(state.document, entry.document);
  // The swapped-in document brings the mix of its own time, so the current one is written over it.
  // This must come before the derivation, which copies the document's mix back into the render
  // section.
  state.document.prefs.editing_mix = state.render.editing_mix;
  // If the derivation fails, `settings_rules` keeps its old value, so a later step that still
  // finds a difference tries again.
  if (state.document.rules != state.settings_rules) derive_and_install(state, derive);
  std::string label = entry.label;
  entry.serial = next_undo_serial();
  to.push_back(std::move(entry));  // now holds the replaced document
  state.modified = true;
  return label;
}

}  // namespace

ProjectState new_project_state(std::uint32_t sample_rate, const SettingsDerivation& derive) {
  Document document = new_document(sample_rate);
  // The four sections are made once, from the derived settings (a new
  // project has no overlays) or, with no rule set or a failed derivation,
  // from the defaults: a state made first and filled in after would make
  // the defaults, their trained tables among them, only to replace them.
  std::optional<EffectiveSettings> derived;
  if (document.rules != 0 && derive) {
    if (auto settings = derive(document.rules, {})) derived = std::move(*settings);
  }
  const bool installed = derived.has_value();
  EffectiveSettings settings = installed ? std::move(*derived)
                                         : EffectiveSettings{.macros = default_macro_config(),
                                                             .render = default_render_config(),
                                                             .detect = default_detect_config(),
                                                             .harmony = default_harmony_config()};
  ProjectState state{.document = std::move(document),
                     .view = default_view_state(),
                     .detect = std::move(settings.detect),
                     .render = std::move(settings.render),
                     .macros = std::move(settings.macros),
                     .harmony = std::move(settings.harmony)};
  // With the defaults in place `settings_rules` stays 0, so the first undo or redo that brings in
  // a document with a rule set tries to derive its settings.
  if (installed) settings_installed(state);
  return state;
}

void project_state_install_settings(ProjectState& state, EffectiveSettings settings) {
  state.detect = std::move(settings.detect);
  state.render = std::move(settings.render);
  state.macros = std::move(settings.macros);
  state.harmony = std::move(settings.harmony);
  settings_installed(state);
}

UndoCheckpoint push_undo_snapshot(ProjectState& state, std::string label) {
  UndoCheckpoint checkpoint;
  checkpoint.modified = state.modified;
  state.undo_stack.push_back(UndoEntry{state.document, std::move(label), next_undo_serial()});
  // With 0 levels the snapshot just pushed would itself be trimmed, and a rollback would have
  // nothing to return to.
  const std::uint64_t levels = std::max<std::uint64_t>(state.document.prefs.undo_levels, 1);
  if (state.undo_stack.size() > levels) {
    // With 3 levels and 3 entries already there, the push makes 4 and the excess is 1: the oldest
    // entry moves into the checkpoint.
    const auto excess = static_cast<std::ptrdiff_t>(state.undo_stack.size() - levels);
    checkpoint.trimmed.assign(std::make_move_iterator(state.undo_stack.begin()),
                              std::make_move_iterator(state.undo_stack.begin() + excess));
    state.undo_stack.erase(state.undo_stack.begin(), state.undo_stack.begin() + excess);
  }
  checkpoint.redo = std::exchange(state.redo_stack, {});
  state.modified = true;
  return checkpoint;
}

// The newest undo entry must still be the one this checkpoint's push made, so no other push, undo
// or redo may remain in between.
void roll_back_undo_snapshot(ProjectState& state, UndoCheckpoint checkpoint) {
  if (!state.undo_stack.empty()) {
    state.document = std::move(state.undo_stack.back().document);
    state.undo_stack.pop_back();
  }
  // Trimmed entries were the oldest, so they return to the front: with A trimmed and B, C left
  // after the pop, the stack is A, B, C again.
  state.undo_stack.insert(state.undo_stack.begin(),
                          std::make_move_iterator(checkpoint.trimmed.begin()),
                          std::make_move_iterator(checkpoint.trimmed.end()));
  state.redo_stack = std::move(checkpoint.redo);
  state.modified = checkpoint.modified;
}

std::expected<std::string, CommandError> undo_step(ProjectState& state,
                                                   const SettingsDerivation& derive) {
  return step(state, state.undo_stack, state.redo_stack, derive);
}

std::expected<std::string, CommandError> redo_step(ProjectState& state,
                                                   const SettingsDerivation& derive) {
  return step(state, state.redo_stack, state.undo_stack, derive);
}

std::vector<std::string> project_state_undo_labels(const ProjectState& state) {
  std::vector<std::string> labels;
  labels.reserve(state.undo_stack.size());
  for (const UndoEntry& e : state.undo_stack) labels.push_back(e.label);
  return labels;
}

std::uint64_t newest_undo_serial(const ProjectState& state) {
  return state.undo_stack.empty() ? 0 : state.undo_stack.back().serial;
}

std::expected<void, CommandError> push_settings_overlay(ProjectState& state, json::Value overlay,
                                                        const SettingsDerivation& derive) {
  // The overlay goes in first because the derivation reads the state's own list; on failure it is
  // the last element, so one pop restores the list.
  state.overlays.push_back(std::move(overlay));
  auto settings = derive_for(state, derive);
  if (!settings) {
    state.overlays.pop_back();
    return std::unexpected(std::move(settings.error()));
  }
  project_state_install_settings(state, std::move(*settings));
  return {};
}

void project_state_replace_keep_overlays(ProjectState& current, ProjectState next,
                                         const SettingsDerivation& derive) {
  next.overlays = std::exchange(current.overlays, {});
  // The settings `next` arrived with were not derived with these overlays. Clearing the record
  // means that, should the derivation below fail, the next undo or redo to a document with a rule
  // set derives them again.
  next.settings_rules = 0;
  derive_and_install(next, derive);
  // Everything but the overlays comes from `next`, including its undo and redo stacks.
  current = std::move(next);
}

std::shared_ptr<const AudioBuffer> shared_source_audio(const ProjectState& state,
                                                       std::uint32_t source_id) {
  const auto it = state.source_audio.find(source_id);
  return it == state.source_audio.end() ? nullptr : it->second;
}

}  // namespace nv
