#pragma once
// The process-wide command registry and the one dispatcher that runs a command
// on a project.
//
// Every change to a project, and every query a front end makes of it, is a
// named command ("family.command") with one JSON value of arguments. A family
// table answers its `CommandSpec` rows, a constant array beside the handlers;
// each row is made at compile time by `make_command` from the command's
// handler, name, help text, what it changes (`Effect`) and its tempo-origin
// rule (`TempoRule`). The handler's argument record type fixes
// both the decoding of the arguments (through the JSON record engine) and the
// published argument schema, and its result record type fixes both the result's
// JSON form and the published result schema, so none of them can drift apart.
//
// Thread safety: the registry is built once, under a one-time initialiser,
// and is read-only afterwards; any thread may list and find commands without
// a lock. `execute_command` needs exclusive access to the `ProjectState` for
// the whole call (callers hold the project's lock); it takes no lock itself.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/runtime/command_error.hpp"
#include "commands/runtime/project_state.hpp"
#include "model/json/json.hpp"

namespace nv {

using CommandResult = std::expected<json::Value, CommandError>;

// What a handler answers: its described result record, or the error. The
// invoker writes the record as the command's JSON result.
template <class Result>
using CommandOutcome = std::expected<Result, CommandError>;

// What a command changes, as the dispatcher must know it.
enum class Effect : std::uint8_t {
  // Changes nothing that is saved with the project (the view, the transport,
  // a query): no undo snapshot.
  view,
  // Changes the document: an undo snapshot is taken before it runs, and the
  // document is put back when it fails.
  document,
};

// How a command's success settles the tempo map's origin.
enum class TempoRule : std::uint8_t {
  // The origin becomes `user` when the command changed the tempo map.
  judged,
  // The command brings its own tempo map and origin with it (opening a
  // project, undo and redo, tempo detection, importing a source, the host's
  // tempo): the origin is left as the command set it.
  own,
  // The command's very purpose is a user's tempo decision (setting a beat,
  // bar one, a constant tempo, importing MIDI tempo): always `user`.
  user,
};

// The plain function behind one row: decodes the argument record of the
// command `name` from the JSON arguments (handed over), calls the handler and
// writes its result. It keeps no state, so it may run on several threads for
// different projects at once.
using CommandInvoke = CommandResult (*)(std::string_view name, ProjectState& state,
                                        json::Value&& args);

// One registry entry: everything about a command is in its row. A literal
// type, so a family's rows are a constant array made at compile time.
struct CommandSpec {
  std::string_view name;                     // "family.command"; static text
  std::string_view help;                     // one paragraph, static text
  json::Value (*args_schema)() = nullptr;    // draft-07 schema of the argument record
  json::Value (*result_schema)() = nullptr;  // draft-07 schema of the result record
  CommandInvoke invoke = nullptr;
  Effect effect = Effect::view;
  TempoRule tempo = TempoRule::judged;
};

// Rows owned by the caller (the registry, tables joined from several units,
// tests); a family's own rows are a constant array seen as `CommandRows`.
using CommandTable = std::vector<CommandSpec>;
using CommandRows = std::span<const CommandSpec>;

// The argument record of every command that takes none: null, {} and [] are
// all read as it (and unknown keys are ignored).
struct NoArgs {};
constexpr auto json_record(json::Tag<NoArgs>) {
  return json::record<NoArgs>({.name = "NoArgs", .null_as_empty = true});
}

// --- decoding the arguments ------------------------------------------------------

namespace command_detail {

// True when arrays and objects nest deeper than `limit` levels: the engine's
// one nesting rule (json::nesting_exceeds).
bool nesting_exceeds(const json::Value& v, std::size_t limit);

// InvalidArguments with "<name>: <message>".
[[gnu::cold]] CommandError args_failure(std::string_view name, std::string_view message);
// Failed with "<name>: result not writable: <message>".
[[gnu::cold]] CommandError result_failure(std::string_view name, std::string_view message);

}  // namespace command_detail

// Reads the argument record R of the command `name` from `args`: null counts
// as an empty object, an object is read by key, an array by position. A
// failure is `InvalidArguments` with "<name>: <reader's message>".
template <class R>
std::expected<R, CommandError> decode_command_args(std::string_view name, json::Value&& args) {
  static_assert(json::record_desc<R>.options.null_as_empty,
                "argument records read null as an empty object");
  if (command_detail::nesting_exceeds(args, json::max_depth))
    return std::unexpected(command_detail::args_failure(name, "recursion limit exceeded"));
  auto record = json::read<R>(std::move(args));
  if (!record) return std::unexpected(command_detail::args_failure(name, record.error().message));
  return std::move(*record);
}

// The result record as the command's JSON value: keys sorted, 32-bit floats
// widened, non-finite numbers as null. A result the writer refuses (text that
// is not UTF-8) fails the command, so the document is put back.
template <class Result>
CommandResult encode_command_result(std::string_view name, CommandOutcome<Result>&& out) {
  if (!out) return std::unexpected(std::move(out.error()));
  if constexpr (std::is_same_v<Result, json::Value>) {
    return std::move(*out);
  } else {
    auto v = json::write_value(*out, json::NonFinite::null);
    if (!v) return std::unexpected(command_detail::result_failure(name, v.error().message));
    return std::move(*v);
  }
}

template <class R>
json::Value command_args_schema() {
  return json::root_schema<R>();
}

template <class Result>
json::Value command_result_schema() {
  return json::root_schema<Result>();
}

// A large result record's schema and writing may be compiled once, in a unit
// of their own, instead of in the unit of the handler that answers it: the
// record's header says, after its description, at global scope,
//   NV_COMMAND_RESULT_COMPILED_APART(std::vector<nv::cmd_edit::NoteRow>);
// and the units that compile them say, with the same type,
// NV_COMMAND_RESULT_COMPILE_APART_SCHEMA and NV_COMMAND_RESULT_COMPILE_APART_WRITE.
#define NV_COMMAND_RESULT_COMPILED_APART(...)                                 \
  extern template ::nv::json::Value nv::command_result_schema<__VA_ARGS__>(); \
  extern template ::nv::CommandResult nv::encode_command_result<__VA_ARGS__>( \
      std::string_view, ::nv::CommandOutcome<__VA_ARGS__> &&)
#define NV_COMMAND_RESULT_COMPILE_APART_SCHEMA(...) \
  template ::nv::json::Value nv::command_result_schema<__VA_ARGS__>()
#define NV_COMMAND_RESULT_COMPILE_APART_WRITE(...)                     \
  template ::nv::CommandResult nv::encode_command_result<__VA_ARGS__>( \
      std::string_view, ::nv::CommandOutcome<__VA_ARGS__> &&)

namespace command_detail {

// What a handler takes and answers. A handler takes the state and its
// argument record, or the state alone when the command takes no arguments
// (its record is then `NoArgs`); it answers its described result record.
template <class F>
struct Handler;
template <class Res>
struct Handler<CommandOutcome<Res> (*)(ProjectState&)> {
  using Args = NoArgs;
  using Result = Res;
  static constexpr bool takes_args = false;
};
template <class Res, class R>
struct Handler<CommandOutcome<Res> (*)(ProjectState&, R)> {
  using Args = R;
  using Result = Res;
  static constexpr bool takes_args = true;
};

template <class F>
concept command_handler = requires {
  typename Handler<F>::Args;
};

// The row function of one handler: one small instantiation per command; the
// decoding and writing it calls are shared by every command with the same
// argument or result record.
template <auto H>
CommandResult invoke_handler(std::string_view name, ProjectState& state, json::Value&& args) {
  using T = Handler<decltype(H)>;
  auto record = decode_command_args<typename T::Args>(name, std::move(args));
  if (!record) return std::unexpected(std::move(record.error()));
  if constexpr (T::takes_args)
    return encode_command_result<typename T::Result>(name, H(state, std::move(*record)));
  else
    return encode_command_result<typename T::Result>(name, H(state));
}

}  // namespace command_detail

// A table row for a handler; its argument and result records come from the
// handler's type:
//   constexpr CommandSpec kRows[] = {
//       make_command<&handle_view_set_time_grid>(
//           "view.set_time_grid", "Set the Time Grid: ...", Effect::document),
//   };
template <auto H>
requires command_detail::command_handler<decltype(H)>
constexpr CommandSpec make_command(std::string_view name, std::string_view help, Effect effect,
                                   TempoRule tempo = TempoRule::judged) {
  using T = command_detail::Handler<decltype(H)>;
  return CommandSpec{
      .name = name,
      .help = help,
      .args_schema = &command_args_schema<typename T::Args>,
      .result_schema = &command_result_schema<typename T::Result>,
      .invoke = &command_detail::invoke_handler<H>,
      .effect = effect,
      .tempo = tempo,
  };
}

// The commands named without a family: a headless render is what a front
// end asks of a project first, so it keeps its one short name ("render",
// registered by the export family beside "export.*").
inline constexpr std::string_view kCommandsWithoutFamily[] = {"render"};

constexpr bool command_name_well_formed(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    for (std::string_view bare : kCommandsWithoutFamily)
      if (name == bare) return true;
    return false;
  }
  return json::snake_case(name.substr(0, dot)) && json::snake_case(name.substr(dot + 1));
}

// True when every row is named "family.command", both parts snake case (or
// is one of the commands without a family), and has its help text; for a
// `static_assert` over a family's constant rows.
// (Every row's invoke function comes from make_command, never null; g++ 12
// cannot compare a function's address with null in a constant expression
// under the undefined-behaviour sanitizer, so the registry test checks it.)
constexpr bool command_rows_well_formed(CommandRows rows) {
  for (const CommandSpec& row : rows)
    if (!command_name_well_formed(row.name) || row.help.empty()) return false;
  return true;
}

// --- the registry ----------------------------------------------------------------

// Byte-wise name order; a name that is a prefix of another comes first. Stable.
void sort_commands(std::span<CommandSpec> table);

// Every unit's rows appended, then sorted (the families' one table,
// command_table.cpp).
CommandTable build_command_registry();

// The process registry in its sorted order (built once, on first use).
std::span<const CommandSpec> all_commands();
// Exact, case-sensitive match; no trimming. A binary search of the sorted
// registry.
const CommandSpec* find_command(std::string_view name);

// Runs the named command on `state` (held exclusively by the caller): the undo
// snapshot for commands that change the document, the document put back when
// such a command fails, the tempo map's origin settled, and the name logged
// on success.
CommandResult execute_command(ProjectState& state, std::string_view name, json::Value args);

// The same over a given registry, for callers (and tests) that bring their
// own; the registry is in the order sort_commands gives (the first of equal
// names is found).
CommandResult execute_command_in(std::span<const CommandSpec> registry, ProjectState& state,
                                 std::string_view name, json::Value args);
const CommandSpec* find_command_in(std::span<const CommandSpec> registry, std::string_view name);

// The dispatcher's storability check of a document, made ahead by a command
// on a thread of its own while it does other work: a copy of the document as
// it stands, judged whole (`check_storable_document`). A command hands it to
// the dispatcher in `ProjectState::storable_check`; once the command
// succeeds, the dispatcher judges only what changed since the copy
// (`stays_storable`), and the whole document again when that cannot tell or
// the copy was refused. So it refuses exactly what it refused before. The
// copy shares the notes; the thread reads only it, and is joined by
// `storable` or the destructor. Without a thread to spare, nothing is
// judged ahead.
class StorableCheckAhead {
 public:
  explicit StorableCheckAhead(const Document& doc);
  ~StorableCheckAhead();
  StorableCheckAhead(const StorableCheckAhead&) = delete;
  StorableCheckAhead& operator=(const StorableCheckAhead&) = delete;

  // The copy, once judged storable; null when it was not, or not judged.
  const Document* storable();

 private:
  Document copy_;
  bool storable_ = false;
  std::thread thread_;
};

}  // namespace nv
