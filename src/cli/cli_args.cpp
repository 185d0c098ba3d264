// The command line: the usage text, the walk of the arguments into options
// and positionals, reading options back, the pretty output and the error
// report.

#include <algorithm>

#include "cli/cli.hpp"
#include "model/json/json.hpp"
#include "platform/unicode_text.hpp"

namespace nv::cli {

namespace {

// An argument that starts an option: two dashes, and more than a lone "-"
// (a negative number or "-" is a value).
bool is_option(std::string_view a) {
  return a.size() >= 2 && a.starts_with("--");
}

}  // namespace

std::string_view usage_text() {
  return "norvane-vantone <family.command> [--args JSON] [--project P] [--save]\n"
         "  norvane-vantone batch <recipe.json> [--project P] [--save]\n"
         "  norvane-vantone detect <audio> [--algorithm A] [--project P] [--export-curves F] "
         "[--export-notes F]\n"
         "  norvane-vantone render --project P --out OUT\n"
         "  norvane-vantone apply <correct-pitch|quantize-time|level|random> --project P "
         "[--intensity N] [--drift N] [--out OUT]\n"
         "  norvane-vantone commands\n"
         "  norvane-vantone schema <command>\n"
         "  norvane-vantone instances\n"
         "  norvane-vantone <family.command> --instance <pid|port|any> [--args JSON]\n";
}

std::expected<ParsedCommandLine, CliError> parse_command_line(std::span<const std::string> argv) {
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (!is_valid_utf8(argv[i]))
      return fail("argument " + std::to_string(i + 1) + " is not valid UTF-8");
  }
  ParsedCommandLine parsed;
  CliArgs& args = parsed.args;
  std::size_t j = 0;
  while (j < argv.size()) {
    const std::string& a = argv[j];
    if (!a.starts_with("--")) {
      args.positionals.push_back(a);
      ++j;
      continue;
    }
    std::string key = a.substr(2);
    const bool has_value = j + 1 < argv.size() && !is_option(argv[j + 1]);
    if (key == "settings") {
      if (!has_value) return fail("--settings needs a value");
      parsed.settings_files.push_back(argv[j + 1]);
      j += 2;
      continue;
    }
    std::replace(key.begin(), key.end(), '-', '_');
    if (!has_value) {
      args.options[key] = true;
      args.bare.insert(key);
      ++j;
      continue;
    }
    // A value that reads as JSON is that value (5, true, a list, an object);
    // anything else is the text as given (a file name, the word any). The
    // arguments stay text, read once by `command_arguments`, so that JSON
    // text that is itself a string ('"x"') reaches the command's decoder.
    if (key == "args") {
      args.options[key] = json::Value(argv[j + 1]);
    } else {
      auto value = json::parse(argv[j + 1]);
      args.options[key] = value ? std::move(*value) : json::Value(argv[j + 1]);
    }
    args.bare.erase(key);
    j += 2;
  }
  return parsed;
}

std::optional<std::string> option_text(CliArgs& args, std::string_view key) {
  const auto it = args.options.find(std::string(key));
  if (it == args.options.end()) return std::nullopt;
  std::string text = it->second.is_string()
                         ? it->second.get<std::string>()
                         : it->second.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  args.options.erase(it);
  return text;
}

std::expected<std::optional<std::string>, CliError> option_value(CliArgs& args,
                                                                 std::string_view key) {
  if (args.bare.contains(std::string(key))) {
    std::string shown(key);
    std::replace(shown.begin(), shown.end(), '_', '-');
    return fail("--" + shown + " needs a value");
  }
  return option_text(args, key);
}

void print_json_pretty(std::ostream& out, const json::Value& value) {
  auto text = json::write_text(value, {.pretty = true, .indent = 2});
  // The writer refuses text that is not UTF-8, which no result should hold;
  // the reader still gets JSON, with such bytes replaced.
  if (!text) text = value.dump(2, ' ', false, json::Value::error_handler_t::replace);
  out << *text << '\n';
}

CliResult printed(CliIo& io) {
  io.out.flush();
  if (!io.out) return fail("standard output could not be written; the project was not saved");
  return {};
}

std::string error_report(const CliError& error) {
  std::string report = "Error: " + error.message + "\n";
  if (error.causes.empty()) return report;
  report += "\nCaused by:\n";
  if (error.causes.size() == 1) return report + "    " + error.causes.front() + "\n";
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    std::string number = std::to_string(i);
    report += std::string(number.size() < 5 ? 5 - number.size() : 0, ' ') + number + ": " +
              error.causes[i] + "\n";
  }
  return report;
}

}  // namespace nv::cli
