/*
 * Builds usage events as JSON objects, packs them into request bodies and looks after the id file
 * that identifies the installation. The specific event builders go through make_event, which trims
 * names, keys and texts; build_payload_bodies then adds the common parameters, groups the events
 * and serialises each group with write_json_text. The spool code checks stored lines against the
 * shape and byte range produced here, so both sides must change together. The id file serves
 * twice: its content is the client id, and its creation time gives the install age.
 */
#include "telemetry/payload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/unicode_text.hpp"

namespace nv::telemetry {

namespace {

// The name, key and text limits count code points, so the trimmed text can take up to four times
// as many bytes.
constexpr std::size_t max_name_chars = 40;
constexpr std::size_t max_key_chars = 40;
constexpr std::size_t max_text_chars = 100;
// Applies to the caller's parameters only. add_common_params later adds up to seven more, so an
// event can reach 25.
constexpr std::size_t max_params = 18;
constexpr std::size_t min_client_id_digits = 16;
// An id file longer than this is not one this program wrote.
constexpr std::size_t max_id_file_bytes = 4096;

// The first `count` characters of a UTF-8 text (a character is one code
// point; a stray byte counts as one).
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < text.size() && chars < count) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte alone decides the length: 110xxxxx means 2, 1110xxxx means 3, 11110xxx means
    // 4. Following bytes are not checked, so a malformed text is still cut, not rejected.
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 1;
    // The cap keeps the index inside the text when the last character is incomplete; substr then
    // ends exactly at the end.
    i += std::min(len, text.size() - i);
    ++chars;
  }
  return std::string(text.substr(0, i));
}

json::Value text(std::string_view s) {
  return json::Value(std::string(s));
}

void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 character at `i`; a malformed byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // The index must lie inside the text. Every path moves it forward by at least one byte, which is
  // what ends the loop in write_string.
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Tests the bound before reading, so a sequence cut off by the end of the text counts as
  // malformed.
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto c = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F);
  };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if ((b0 >> 5) == 0x6 && cont(1)) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | c(1);
    i += 2;
    // Refuses overlong forms: C0 80 would decode to 0, which has a one-byte form. Both bytes are
    // consumed and give a single U+FFFD.
    return cp >= 0x80 ? cp : U'\uFFFD';
  }
  if ((b0 >> 4) == 0xE && cont(1) && cont(2)) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x0F) << 12) | (c(1) << 6) | c(2);
    i += 3;
    // Besides overlong forms this refuses surrogates: ED A0 80 decodes to 0xD800, which would
    // otherwise be written as half of a pair.
    return (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ? cp : U'\uFFFD';
  }
  if ((b0 >> 3) == 0x1E && cont(1) && cont(2) && cont(3)) {
    const char32_t cp =
        (static_cast<char32_t>(b0 & 0x07) << 18) | (c(1) << 12) | (c(2) << 6) | c(3);
    i += 4;
    // F4 90 80 80 decodes to 0x110000, past the last code point, and becomes U+FFFD.
    return (cp >= 0x10000 && cp <= 0x10FFFF) ? cp : U'\uFFFD';
  }
  // Stray continuation bytes and broken sequences skip one byte only, so decoding picks up again
  // at the next valid character.
  i += 1;
  return U'\uFFFD';
}

// Used for keys and values alike. The result holds only bytes from 0x20 to 0x7E, so a body
// contains no raw line break and fits on one spool line.
void write_string(std::string_view s, std::string& out) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        // Continues the while loop, not the switch, and so passes over the general escaping below.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case 8:
        out += "\\b";
        continue;
      case 9:
        out += "\\t";
        continue;
      case 10:
        out += "\\n";
        continue;
      case 12:
        out += "\\f";
        continue;
      case 13:
        out += "\\r";
        continue;
      default:
        break;
    }
    if (cp < 32 || cp >= 127) {
      if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
        append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
      } else {
        append_u_escape(out, static_cast<unsigned>(cp));
      }
    } else {
      out += static_cast<char>(cp);
    }
  }
  out += '"';
}

// Runs after make_event, so these parameters escape its trimming and its count limit. Plain
// assignment overwrites a caller's parameter of the same name.
void add_common_params(json::Value& params, const PayloadContext& context) {
  // Any other host kind, the empty one included, is reported as standalone.
  const std::string form = (context.host_kind == "vst3" || context.host_kind == "clap")
                               ? context.host_kind
                               : "standalone";
  params["app"] = "norvane-vantone";
  params["platform"] = "windows";
  params["form"] = form;
  params["schema"] = 2;
  params["session_id"] = std::to_string(context.session_id);
  // Only a default: a heartbeat has already set its measured time, and that must survive.
  if (!params.contains("engagement_time_msec")) params["engagement_time_msec"] = 1;
  if (context.debug) params["debug_mode"] = 1;
}

// These five members are exactly the ones is_report_body demands. A sixth member here would make
// it reject every spooled body unless it is changed too.
json::Value body_object(const PayloadContext& context, json::Value events, std::int64_t timestamp) {
  json::Value body = json::Value::object();
  body["client_id"] = context.client_id;
  body["device"] = {{"category", "desktop"}, {"operating_system", "Windows"}};
  body["events"] = std::move(events);
  body["timestamp_micros"] = timestamp;
  body["user_properties"] = {{"app_version", {{"value", context.version}}},
                             {"arch", {{"value", "x86_64"}}},
                             {"os", {{"value", "windows"}}}};
  return body;
}

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Two digits per byte, upper half first and leading zeros kept, so 0x0F gives "0f" and 16 bytes
// give 32 digits.
std::string hex_of(std::span<const std::byte> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::byte b : bytes) {
    out += digits[std::to_integer<unsigned>(b) >> 4];
    out += digits[std::to_integer<unsigned>(b) & 0xF];
  }
  return out;
}

std::int64_t wall_clock_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : s;
}

}  // namespace

std::int64_t rounded_count(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // The bound is 2^63, one more than the largest int64. It is tested before the cast because
  // converting a double outside the range is undefined; infinities end here as well. In range, 2.5
  // gives 3 and -2.5 gives -3.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Every event made here has a "name" and a "params" object; parameters that are not an object are
// replaced by an empty one.
UsageEvent make_event(std::string_view name, const json::Value& params) {
  json::Value kept = json::Value::object();
  if (params.is_object()) {
    std::size_t n = 0;
    for (const auto& [key, value] : params.items()) {  // ascending key order
      // Stops after 18 entries. As keys come sorted, those dropped are the last in the alphabet,
      // not the last the caller added.
      if (n++ == max_params) break;
      const std::string k = first_chars(key, max_key_chars);
      // Two keys that agree in their first 40 characters fall on the same entry, and the later one
      // wins. Values other than strings are copied uncut.
      kept[k] = value.is_string()
                    ? text(first_chars(value.get_ref<const std::string&>(), max_text_chars))
                    : value;
    }
  }
  json::Value event = json::Value::object();
  event["name"] = first_chars(name, max_name_chars);
  event["params"] = std::move(kept);
  return event;
}

UsageEvent make_app_open_event(const AppOpenInfo& info) {
  json::Value p = json::Value::object();
  p["install_age"] = info.install_age;
  // The host name is sent only for the two plugin forms; a standalone run leaves the parameter
  // out.
  if (info.host_kind == "vst3" || info.host_kind == "clap") p["host"] = info.host_display_name;
  return make_event("app_open", p);
}

UsageEvent make_app_crash_event(const CrashInfo& crash) {
  json::Value p = json::Value::object();
  // A count of 0 is still reported as one crash. Empty breadcrumbs below are left out instead of
  // being sent as empty texts.
  p["uses"] = std::max<std::uint64_t>(crash.count, 1);
  if (!crash.breadcrumbs.last_feature.empty()) p["last_feature"] = crash.breadcrumbs.last_feature;
  if (!crash.breadcrumbs.last_category.empty())
    p["last_category"] = crash.breadcrumbs.last_category;
  if (!crash.breadcrumbs.last_panel.empty()) p["last_panel"] = crash.breadcrumbs.last_panel;
  return make_event("app_crash", p);
}

// Raises a time of 0 or less to 1 millisecond.
UsageEvent make_heartbeat_event(std::int64_t engagement_msec) {
  return make_event("app_heartbeat", json::Value{{"engagement_time_msec",
                                                  std::max<std::int64_t>(engagement_msec, 1)}});
}

UsageEvent make_app_close_event(std::int64_t open_seconds, std::int64_t active_seconds) {
  return make_event(
      "app_close", json::Value{{"open_seconds", open_seconds}, {"active_seconds", active_seconds}});
}

// Uses are raised to at least the errors and at least 1: uses 2 with errors 5 is sent as 5 and 5,
// and 0 with 0 as 1 and 0.
UsageEvent make_feature_event(std::string_view category, std::string_view feature,
                              std::uint64_t uses, std::uint64_t errors) {
  return make_event("feature", json::Value{{"category", text(category)},
                                           {"feature", text(feature)},
                                           {"uses", std::max<std::uint64_t>({uses, errors, 1})},
                                           {"errors", errors}});
}

UsageEvent make_feature_error_event(std::string_view category, std::string_view feature,
                                    FeatureErrorKind kind, std::uint64_t count) {
  return make_event("feature_error", json::Value{{"category", text(category)},
                                                 {"feature", text(feature)},
                                                 {"kind", text(error_kind_text(kind))},
                                                 {"uses", std::max<std::uint64_t>(count, 1)}});
}

std::vector<std::string> build_payload_bodies(const PayloadContext& context,
                                              std::vector<UsageEvent> events,
                                              std::int64_t timestamp_micros) {
  // Events without a "params" object get no common parameters but are still sent.
  for (auto& event : events) {
    if (event.is_object() && event.contains("params") && event["params"].is_object()) {
      add_common_params(event["params"], context);
    }
  }
  std::vector<std::string> bodies;
  // 60 events give bodies of 25, 25 and 10. With 130 events the four bodies take the first 100 and
  // the last 30 are dropped. No events give no bodies.
  for (std::size_t start = 0; start < events.size() && bodies.size() < max_bodies_per_batch;
       start += max_events_per_body) {
    const std::size_t end = std::min(events.size(), start + max_events_per_body);
    json::Value group = json::Value::array();
    for (std::size_t i = start; i < end; ++i) group.push_back(std::move(events[i]));
    std::string out;
    write_json_text(body_object(context, std::move(group), timestamp_micros), out);
    bodies.push_back(std::move(out));
  }
  return bodies;
}

// Appends to the output and calls itself for nested values, so the caller passes an empty string
// to get a complete text.
void write_json_text(const json::Value& value, std::string& out) {
  switch (value.type()) {
    case json::Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {  // std::map: ascending byte order
        if (!first) out += ", ";
        first = false;
        write_string(key, out);
        out += ": ";
        write_json_text(member, out);
      }
      out += '}';
      return;
    }
    case json::Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        write_json_text(element, out);
      }
      out += ']';
      return;
    }
    case json::Value::value_t::string:
      write_string(value.get_ref<const std::string&>(), out);
      return;
    case json::Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    // Unsigned numbers are kept apart from signed ones so that a value above the int64 maximum is
    // written correctly.
    case json::Value::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case json::Value::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case json::Value::value_t::number_float:
      // The events carry only integers; a float would be a caller's slip and
      // is written as its whole part so that the body stays valid.
      out += std::to_string(rounded_count(value.get<double>()));
      return;
    default:
      out += "null";
      return;
  }
}

// The limits are 1, 7 and 30 days in seconds: 604799 is the last second of "d1_6" and 604800 the
// first of "d7_29". Negative ages fall into "d0".
std::string_view install_age_bucket(std::int64_t age_seconds) {
  if (age_seconds < 86400) return "d0";
  if (age_seconds <= 604799) return "d1_6";
  if (age_seconds < 2592000) return "d7_29";
  return "d30_plus";
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from hanging on a named pipe. The type is then checked on the
  // descriptor, so it concerns the file really opened even if the name is replaced meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buffer[8192];
  while (out.size() < limit) {
    // Asking for no more than the remaining allowance means the result cannot exceed the limit.
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string load_or_create_client_id(const std::filesystem::path& telemetry_folder) {
  const auto id_path = telemetry_folder / "id.txt";
  // One byte more than allowed is requested so that an oversized file shows itself: 4097 bytes
  // read means too long, where a limit of 4096 would look like a full but valid file.
  if (auto stored = read_small_file(id_path, max_id_file_bytes + 1);
      stored && stored->size() <= max_id_file_bytes) {
    const std::string_view trimmed = trim_unicode_space(*stored);
    // One character that is not a hexadecimal digit discards the stored id and a new one is made.
    // An accepted id keeps the letter case it has in the file.
    if (trimmed.size() >= min_client_id_digits &&
        std::all_of(trimmed.begin(), trimmed.end(), hex_digit)) {
      return std::string(trimmed);
    }
  }
  std::array<std::byte, 16> bytes{};
  // When no random bytes are available, the first eight bytes come from the clock and the last
  // eight from the process id, lowest byte first.
  if (!fill_random(bytes)) {
    const auto micros = static_cast<std::uint64_t>(wall_clock_micros());
    const std::uint64_t pid = current_process_id();
    for (int i = 0; i < 8; ++i) {
      bytes[static_cast<std::size_t>(i)] = static_cast<std::byte>((micros >> (8 * i)) & 0xFF);
      bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::byte>((pid >> (8 * i)) & 0xFF);
    }
  }
  std::string id = hex_of(bytes);
  // A failed write is not reported. The id is still returned for this run, but a later call will
  // not find it and makes another.
  if (ensure_user_folder(telemetry_folder)) (void)write_private_file(id_path, id);
  return id;
}

std::string_view install_age_of(const std::filesystem::path& telemetry_folder) {
  const auto id_path = telemetry_folder / "id.txt";
  struct statx info {};
  // A link at that name is not followed, so the times would be its own. A missing file gives "d0",
  // the same answer as a file just created.
  if (::statx(AT_FDCWD, id_path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) !=
      0) {
    return "d0";
  }
  // Without a birth time the modification time stands in: the file is
  // written once, when the id is made.
  const std::int64_t made =
      (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
  const std::int64_t now = wall_clock_seconds();
  if (made > now) return "d0";
  // A file made three days ago gives 259200 seconds and so "d1_6".
  return install_age_bucket(now - made);
}

// The 0 given for a clock before 1970 matters to the spool: filter_spool_lines drops bodies
// stamped 0.
std::int64_t wall_clock_micros() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  return us < 0 ? 0 : us;
}

}  // namespace nv::telemetry
