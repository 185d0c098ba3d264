// Start-up and the line loop of the MCP server.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "mcp/mcp.hpp"

namespace nv::mcp {

namespace {

// The argument after the first `name`; none when `name` is absent, the empty
// text when it is the last argument and `empty_when_last`.
std::optional<std::string> option_after(std::span<const std::string> argv, std::string_view name,
                                        bool empty_when_last) {
  const auto it = std::find(argv.begin(), argv.end(), name);
  if (it == argv.end()) return std::nullopt;
  if (it + 1 == argv.end()) return empty_when_last ? std::optional<std::string>("") : std::nullopt;
  return *(it + 1);
}

// Bytes of the input split into lines, each without its line end; a line
// longer than the cap is read to its end and given as cut.
class LineReader {
 public:
  LineReader(const ReadBytes& input, std::size_t cap) : input_(input), cap_(cap) {}

  struct Line {
    std::string text;
    bool too_long = false;
  };

  // The next line; none at the end of the input or on a read error.
  std::optional<Line> next() {
    Line line;
    for (;;) {
      const std::size_t feed = pending_.find('\n', scanned_);
      if (feed != std::string::npos) {
        line.text.assign(pending_, 0, feed);
        pending_.erase(0, feed + 1);
        scanned_ = 0;
        return finish(std::move(line));
      }
      scanned_ = pending_.size();
      if (pending_.size() > cap_) {
        // Keep nothing of an overlong line; only its end is looked for.
        line.too_long = true;
        pending_.clear();
        scanned_ = 0;
      }
      const std::size_t mark = pending_.size();
      pending_.resize(mark + piece);
      const std::ptrdiff_t got = input_(pending_.data() + mark, piece);
      pending_.resize(mark + static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
      if (got <= 0) {
        if (pending_.empty() && !line.too_long) return std::nullopt;
        line.text = std::move(pending_);
        pending_.clear();
        return finish(std::move(line));
      }
    }
  }

 private:
  static constexpr std::size_t piece = 64 << 10;

  static Line finish(Line line) {
    if (line.too_long) line.text.clear();
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    return line;
  }

  const ReadBytes& input_;
  std::size_t cap_;
  std::string pending_;
  std::size_t scanned_ = 0;
};

}  // namespace

McpTarget make_mcp_target(std::span<const std::string> argv, std::ostream& err) {
  McpTarget target;
  std::error_code ec;
  std::vector<std::filesystem::path> allowed{std::filesystem::current_path(ec)};
  if (auto project = option_after(argv, "--project", false)) {
    target.local_project = new_project_state(kStartSampleRate);
    auto opened =
        execute_command(*target.local_project, "file.open", json::Value{{"path", *project}});
    if (!opened) {
      err << "norvane-vantone-mcp: " << to_string(opened.error()) << '\n';
      target.unopened_project = "the project " + *project + " did not open (" +
                                to_string(opened.error()) +
                                "); open or create a project with file_open or file_new first";
    }
    const std::filesystem::path folder = std::filesystem::absolute(*project, ec).parent_path();
    if (!folder.empty()) allowed.push_back(folder);
  }
  target.instance = option_after(argv, "--instance", true);
  target.agent_access = FileAccess::confined_to(std::move(allowed));
  if (target.local_project) target.local_project->file_access = target.agent_access;
  return target;
}

int mcp_main(std::span<const std::string> argv, const ReadBytes& input, std::ostream& out,
             std::ostream& err, std::size_t line_cap) {
  McpTarget target = make_mcp_target(argv, err);
  LineReader reader(input, line_cap);
  while (auto line = reader.next()) {
    const std::optional<std::string> answer =
        line->too_long ? overlong_line_answer(line_cap) : answer_line(target, line->text);
    if (!answer) continue;
    // A write that fails is dropped: the agent may still be reading.
    out << *answer;
    out.flush();
    out.clear();
  }
  return 0;
}

}  // namespace nv::mcp
