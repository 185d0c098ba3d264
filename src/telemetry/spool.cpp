/*
 * Sends request bodies by running curl and keeps the ones that fail in files for a later attempt.
 * A fresh body goes through deliver_or_spool, which appends it to this process's own spool file
 * when sending fails. send_orphan_spools takes over files whose process has ended, sends them in
 * groups and leaves only the failed lines behind. File names carry the state: "spool-" plus a
 * process id is still being filled by that process, "sending-" plus a process id belongs to the
 * process sending it. Ownership passes by renaming, so of two processes after the same file only
 * one succeeds.
 */
#include "telemetry/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "model/json/value.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/unicode_text.hpp"
#include "telemetry/payload.hpp"

namespace nv::telemetry {

namespace {

constexpr std::size_t max_error_chars = 200;
// curl ends itself after its own time limit; this bound only catches a
// program that ignores it.
constexpr int extra_wait_seconds = 5;

// Quotes a text for a curl configuration file. Without the escapes a quote in the text would end
// the value early and a line break would start a new option.
void escape_config_text(std::string_view text, std::string& out) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

// An https URL without blanks or control characters.
bool acceptable_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != scheme[i]) return false;
  }
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
  });
}

// Tries fixed absolute paths, so PATH has no say in which program runs. If none is executable the
// first path is returned all the same, and the failure shows when it is run.
std::filesystem::path system_curl() {
  for (const char* candidate : {"/usr/bin/curl", "/bin/curl", "/usr/local/bin/curl"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "/usr/bin/curl";
}

// Blank lines are skipped and the line found is trimmed; a text with only blank lines gives an
// empty string, which send_payload replaces with the exit code.
std::string first_error_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim_unicode_space(text.substr(0, end));
    if (!line.empty()) {
      // Cut to 200 characters, not bytes.
      std::size_t i = 0;
      std::size_t chars = 0;
      while (i < line.size() && chars < max_error_chars) {
        const auto b = static_cast<unsigned char>(line[i]);
        // An incomplete last character can carry the index past the end, so the cut below caps it
        // at the line's size.
        i += b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        ++chars;
      }
      return std::string(line.substr(0, std::min(i, line.size())));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

// O_APPEND puts each write at the current end of the file, O_NOFOLLOW refuses a link at that name,
// and mode 0600 gives a new file to its owner alone.
int open_for_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// A write may take only part of the bytes, so it goes on with the rest: 4 of 10 written leaves 6.
// After false, part of the text may already be in the file.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// lstat looks at the name itself, so a link gives false even when it points to a regular file.
bool regular_file_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first: with a suffix longer than the text the subtraction would wrap
  // around.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Mirrors what make_event and add_common_params produce: exactly two members, and parameters that
// are strings or integers. A new parameter of another type would make its spooled body
// unacceptable.
bool event_shape_ok(const json::Value& event) {
  if (!event.is_object() || event.size() != 2) return false;
  const auto name = event.find("name");
  const auto params = event.find("params");
  if (name == event.end() || !name->is_string() || params == event.end() || !params->is_object()) {
    return false;
  }
  return std::all_of(params->begin(), params->end(),
                     [](const json::Value& v) { return v.is_string() || v.is_number_integer(); });
}

}  // namespace

CurlSender::CurlSender() : program_(system_curl()) {}

CurlSender::CurlSender(std::filesystem::path program, int time_limit_seconds)
    : program_(std::move(program)), time_limit_seconds_(time_limit_seconds) {}

// The address and the bodies are absent here because "--config -" reads them from standard input.
// They thus stay out of the process list and clear of the limit on argument length.
std::vector<std::string> CurlSender::arguments() const {
  // "--disable" must come first to keep curl from reading a .curlrc.
  return {"--disable",    "--proto", "=https",     "--silent",
          "--show-error", "--fail",  "--max-time", std::to_string(time_limit_seconds_),
          "-X",           "POST",    "-H",         "Content-Type: application/json",
          "--config",     "-"};
}

std::string CurlSender::configuration(std::string_view url,
                                      std::span<const std::string> bodies) const {
  std::string out;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // curl begins a new set of request options after "next", so every block repeats them all.
    // Three bodies give three blocks and two separators.
    if (i > 0) out += "next\n";
    // Discarding the response leaves only the status codes on standard output, one per line, which
    // send_payloads reads back in order.
    out += "proto = \"=https\"\nfail\nmax-time = " + std::to_string(time_limit_seconds_) +
           "\nrequest = \"POST\"\nheader = \"Content-Type: application/json\"\noutput = "
           "\"/dev/null\"\n"
           "write-out = \"%{http_code}\\n\"\nurl = ";
    escape_config_text(url, out);
    // data-raw: a body beginning with "@" is sent as it stands, never read as a file name.
    out += "\ndata-raw = ";
    escape_config_text(bodies[i], out);
    out += '\n';
  }
  return out;
}

// The general version sends one body at a time and goes on after a failure, so the result has one
// entry per body in the same order.
std::vector<bool> PayloadSender::send_payloads(std::string_view url,
                                               std::span<const std::string> bodies) {
  std::vector<bool> sent;
  sent.reserve(bodies.size());
  for (const auto& body : bodies) sent.push_back(send_payload(url, body).has_value());
  return sent;
}

std::vector<bool> CurlSender::send_payloads(std::string_view url,
                                            std::span<const std::string> bodies) {
  // Every body starts as failed, so each early return below reports the unsent ones correctly.
  std::vector<bool> sent(bodies.size(), false);
  if (!acceptable_url(url)) return sent;
  const auto args = arguments();
  for (std::size_t start = 0; start < bodies.size(); start += bodies_per_run) {
    const auto group = bodies.subspan(start, std::min(bodies_per_run, bodies.size() - start));
    // The time limit holds for each request and a group runs one after another, so the bound grows
    // with its size: a limit of 10 with three bodies gives 10 * 3 + 5 = 35 seconds.
    const auto bound = std::chrono::seconds(time_limit_seconds_ * static_cast<int>(group.size()) +
                                            extra_wait_seconds);
    const auto run = run_program(program_, args, configuration(url, group), bound, true, &cancel_);
    if (!run) {
      // A run that did not finish costs only its own group, and the next group is still tried. Any
      // other failure ends the work with the remaining bodies marked unsent.
      if (run.error().kind != ProgramFailure::Kind::not_finished) return sent;
      continue;
    }
    // One status line per request, in order; a missing line is a failure.
    std::string_view rest = run->standard_output;
    // The status lines decide, not the exit code, which cannot tell which request of a group
    // failed. "200", "503", "204" gives true, false, true.
    for (std::size_t i = 0; i < group.size() && !rest.empty(); ++i) {
      const std::size_t end = rest.find('\n');
      const std::string_view code = rest.substr(0, end);
      sent[start + i] = code.size() == 3 && code[0] == '2';
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return sent;
}

// Unlike the group version this goes by curl's exit code, which "fail" makes non-zero for HTTP
// errors, and it returns a reason as text.
std::expected<void, std::string> CurlSender::send_payload(std::string_view url,
                                                          std::string_view body) {
  if (!acceptable_url(url))
    return std::unexpected(std::string("the endpoint is not an https address"));
  const auto args = arguments();
  // The configuration takes a span of std::string, so the view is copied into a one-element group
  // that lives until the run ends.
  const std::string one(body);
  const auto run =
      run_program(program_, args, configuration(url, std::span<const std::string>(&one, 1)),
                  std::chrono::seconds(time_limit_seconds_ + extra_wait_seconds), false, &cancel_);
  if (!run) {
    if (run.error().kind == ProgramFailure::Kind::not_started) {
      return std::unexpected(std::string("curl is not available"));
    }
    return std::unexpected(std::string("curl did not finish"));
  }
  if (run->exit_code == 0) return {};
  std::string line = first_error_line(run->standard_error);
  if (line.empty()) line = "curl exited with " + std::to_string(run->exit_code);
  return std::unexpected(std::move(line));
}

// A transport without a sender counts as a failed delivery. In debug mode the line is logged
// whether or not it was sent.
bool deliver_line(const ReportTransport& transport, std::string_view line) {
  const bool sent =
      transport.sender && transport.sender->send_payload(transport.url, line).has_value();
  if (transport.debug) {
    const std::string copy(line);
    append_lines(transport.folder / "sent.jsonl", std::span<const std::string>(&copy, 1));
  }
  return sent;
}

// True means the line went out at once; false means it was handed to the spool.
bool deliver_or_spool(const ReportTransport& transport, std::string_view line) {
  if (deliver_line(transport, line)) return true;
  const std::string copy(line);
  append_lines(own_spool_path(transport.folder), std::span<const std::string>(&copy, 1));
  return false;
}

// One file per process id, so processes do not append to each other's spool. claim_orphan_spools
// reads the id back from this name.
std::filesystem::path own_spool_path(const std::filesystem::path& folder) {
  return folder / ("spool-" + std::to_string(current_process_id()) + ".jsonl");
}

void append_lines(const std::filesystem::path& path, std::span<const std::string> lines) {
  (void)ensure_user_folder(path.parent_path());
  const int fd = open_for_append(path);
  if (fd < 0) return;
  for (const auto& line : lines) {
    // The line and its end go out in one write_all call. Lines must not contain a line break
    // themselves, or the reader would split them.
    std::string whole = line;
    whole += '\n';
    (void)write_all(fd, whole);  // a failed line is skipped, the next one tried
  }
  ::close(fd);
}

std::vector<std::string> read_spool_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return lines;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return lines;
  }
  // Files grow at their end and only the newest lines are sent, so only the
  // end of a file is read; the first, cut line of that window is dropped.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t start = size > max_spool_read_bytes ? size - max_spool_read_bytes : 0;
  std::string text;
  text.resize(static_cast<std::size_t>(size - start));
  std::size_t got = 0;
  while (got < text.size()) {
    // Reads at fixed offsets from the window's start. If the file shrank meanwhile, the loop ends
    // early and the text is cut to the bytes received.
    const ssize_t n =
        ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  std::string_view rest(text);
  // With a file of 1000 bytes and a window of 600, reading starts at byte 400 and everything up to
  // the first line break is dropped. A window without a line break yields no lines.
  if (start > 0) {
    const std::size_t first_end = rest.find('\n');
    rest = first_end == std::string_view::npos ? std::string_view{} : rest.substr(first_end + 1);
  }
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A last line without a line break still counts. A carriage return before the break is
    // removed, and lines of blanks are skipped.
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim_unicode_space(line).empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// Returns 0 for whatever has no usable stamp: broken JSON, a missing member, a wrong type or a
// number beyond int64. filter_spool_lines treats 0 as a reason to drop the line.
std::int64_t line_timestamp_micros(std::string_view line) {
  const auto value = json::parse(line);
  if (!value || !value->is_object()) return 0;
  const auto it = value->find("timestamp_micros");
  if (it == value->end()) return 0;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
  }
  return 0;
}

bool is_report_body(std::string_view line) {
  // The size and byte checks come before parsing, so an oversized or binary line costs no parse.
  // write_json_text escapes everything outside this byte range, so its own output passes.
  if (line.size() > max_spool_line_bytes) return false;
  if (std::any_of(line.begin(), line.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b >= 0x7F;
      })) {
    return false;
  }
  const auto value = json::parse(line);
  // Five members in total plus all five names present means that there is no other member.
  if (!value || !value->is_object() || value->size() != 5) return false;
  for (const char* key : {"client_id", "device", "events", "timestamp_micros", "user_properties"}) {
    if (!value->contains(key)) return false;
  }
  const auto& events = (*value)["events"];
  if (!events.is_array() || events.size() > max_events_per_body) return false;
  return (*value)["client_id"].is_string() && (*value)["device"].is_object() &&
         (*value)["user_properties"].is_object() &&
         std::all_of(events.begin(), events.end(), event_shape_ok);
}

// Keeps the order of the lines and drops malformed, unstamped and outdated ones, so a line that
// can never be sent does not stay in the file.
std::vector<std::string> filter_spool_lines(std::vector<std::string> lines,
                                            std::int64_t now_micros) {
  std::vector<std::string> kept;
  for (auto& line : lines) {
    if (!is_report_body(line)) continue;
    const std::int64_t stamp = line_timestamp_micros(line);
    if (stamp <= 0) continue;
    // A line from the future passes unless it is as far ahead as a line may
    // be old: otherwise a clock that once ran years ahead would leave a line
    // that never ages out while its sending keeps failing.
    const bool fresh = now_micros - stamp < spool_line_lifetime_micros &&
                       stamp - now_micros < spool_line_lifetime_micros;
    if (fresh) kept.push_back(std::move(line));
  }
  // New lines are appended at the end of a file, so removing from the front keeps the newest.
  if (kept.size() > max_spool_lines) {
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(max_spool_lines));
  }
  return kept;
}

// Writes a neighbouring file and renames it over the old one, so a reader sees either the old
// content or the new, never half of it. When a step fails the old file stays as it was. The ".tmp"
// ending also hides the file from claim_orphan_spools, which takes only ".jsonl".
void rewrite_spool_file(const std::filesystem::path& path, std::span<const std::string> lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  (void)ensure_user_folder(path.parent_path());
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const bool written = write_all(fd, text);
  // close can report a write error that came late, so its result decides too whether the new file
  // may replace the old.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

// The file must already belong to this process: it is replaced or removed as a whole, so lines
// appended by another process in between would be lost. Of five lines with one outdated and one
// failing, three are sent and the file is rewritten with one.
void send_spool_file(const ReportTransport& transport, const std::filesystem::path& path) {
  const auto lines = read_spool_lines(path);
  if (lines.empty()) {
    ::unlink(path.c_str());
    return;
  }
  const auto kept = filter_spool_lines(lines, wall_clock_micros());
  std::vector<std::string> failed;
  const auto sent = transport.sender ? transport.sender->send_payloads(transport.url, kept)
                                     : std::vector<bool>(kept.size(), false);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // A sender that returns fewer results than bodies leaves the rest marked as failed, so they
    // are kept for another attempt.
    if (i >= sent.size() || !sent[i]) failed.push_back(kept[i]);
  }
  if (transport.debug && !kept.empty()) append_lines(transport.folder / "sent.jsonl", kept);
  // Also true when the filter kept nothing, so a file of unusable lines is removed.
  if (failed.empty()) {
    ::unlink(path.c_str());
  } else {
    rewrite_spool_file(path, failed);
  }
}

// Reads the digits right after the prefix and ignores what follows: "spool-123.jsonl" gives 123,
// "spool-x.jsonl" gives none.
std::optional<std::uint32_t> parse_pid_after_prefix(std::string_view name,
                                                    std::string_view prefix) {
  if (!starts_with(name, prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(name[digits] - '0');
    // Checked after each digit, so the value before the next step is at most 4294967295 and ten
    // times that still fits in 64 bits.
    if (value > UINT32_MAX) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Returns the files under their new names, ready for send_spool_file. A folder that cannot be
// opened gives an empty list.
std::vector<std::filesystem::path> claim_orphan_spools(
    const std::filesystem::path& folder, std::uint32_t own_pid,
    const std::function<bool(std::uint32_t)>& alive) {
  std::vector<std::filesystem::path> claimed;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return claimed;
  const std::string own_name = "spool-" + std::to_string(own_pid) + ".jsonl";
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto path = it->path();
    if (!regular_file_at(path)) continue;  // links are never followed or claimed
    const std::string name = path.filename().string();
    if (name.size() < 6 || !ends_with(name, ".jsonl")) continue;
    bool claim = false;
    if (starts_with(name, "spool-")) {
      // This process may still be appending to its own spool, so it is left alone.
      if (name == own_name) continue;
      const auto pid = parse_pid_after_prefix(name, "spool-");
      // A spool without a readable process id, or with id 0, has no owner to wait for and is
      // claimed.
      claim = !(pid && *pid != 0 && alive(*pid));
    } else if (name.size() >= 8 && starts_with(name, "sending-")) {
      const std::uint32_t pid = parse_pid_after_prefix(name, "sending-").value_or(0);
      // The first test also passes over files renamed earlier in this loop, should the directory
      // listing return them again. An unreadable id counts as 0 and is put to the alive test.
      claim = pid != own_pid && !alive(pid);
    }
    if (!claim) continue;
    std::string base = name;
    // Strips the marks of earlier owners so that names do not grow with each takeover:
    // "sending-77-spool-34.jsonl" is reduced to "spool-34.jsonl", and process 90 makes it
    // "sending-90-spool-34.jsonl".
    while (base.size() >= 8 && starts_with(base, "sending-")) {
      std::size_t dash = base.find('-');
      base = dash == std::string::npos ? std::string() : base.substr(dash + 1);
      dash = base.find('-');
      base = dash == std::string::npos ? std::string() : base.substr(dash + 1);
    }
    const auto target = folder / ("sending-" + std::to_string(own_pid) + "-" + base);
    // The rename fails when another process took the file first, and the file is then simply not
    // ours.
    if (::rename(path.c_str(), target.c_str()) == 0) claimed.push_back(target);
  }
  return claimed;
}

// Lines that fail again stay in a file named after this process. It is not claimed again while
// this process runs; once it has ended, another one can take the file over.
void send_orphan_spools(const ReportTransport& transport) {
  for (const auto& path :
       claim_orphan_spools(transport.folder, current_process_id(), is_process_alive)) {
    send_spool_file(transport, path);
  }
}

}  // namespace nv::telemetry
