/*
 * Reduces raw strings to a small fixed vocabulary by searching two constant tables for needles in
 * a lower-cased copy of the input. Host names are lowered by plain ASCII rules, while error
 * messages and the cancellation test use a wider lowering that also folds two letters outside
 * ASCII. Each lookup walks its table from the top and stops at the first hit, so row order is part
 * of the behaviour. Display names and kind texts are views of string literals and stay valid for
 * the whole run.
 */
#include "telemetry/event_text.hpp"

#include <utility>

#include "platform/process.hpp"

namespace nv::telemetry {

namespace {

// Only the searched name is lowered, not the needle, so a needle with a capital letter could not
// match. Several rows may share one display name.
struct HostRow {
  std::string_view needle;
  std::string_view display;
};

// Searched in order: the first needle found wins, so the more specific names
// come before the ones they contain.
constexpr HostRow host_table[] = {
    {"norvane-vantone", "Norvane - Vantone"},
    {"norvane", "Norvane"},
    {"aratesthost", "ARATestHost"},
    {"pluginval", "pluginval"},
    {"ableton", "Ableton Live"},
    {"live 1", "Ableton Live"},
    {"audition", "Adobe Audition"},
    {"premiere", "Adobe Premiere"},
    {"ardour", "Ardour"},
    {"auval", "AUVal"},
    {"bitwig", "Bitwig"},
    {"cakewalk", "Cakewalk"},
    {"sonar", "Cakewalk Sonar"},
    {"cubase", "Cubase"},
    {"nuendo", "Nuendo"},
    {"resolve", "DaVinci Resolve"},
    {"digital performer", "Digital Performer"},
    {"fl64", "FL Studio"},
    {"fruity", "FL Studio"},
    {"fl studio", "FL Studio"},
    {"garageband", "Garage Band"},
    {"logic", "Logic"},
    {"mainstage", "Mainstage"},
    {"maschine", "Maschine"},
    {"mixbus", "Mixbus"},
    {"protools", "Pro Tools"},
    {"pro tools", "Pro Tools"},
    {"reaper", "Reaper"},
    {"reason", "Reason"},
    {"renoise", "Renoise"},
    {"samplitude", "Samplitude"},
    {"studio one", "Studio One"},
    {"studioone", "Studio One"},
    {"tracktion", "Tracktion"},
    {"waveform", "Waveform"},
    {"vienna ensemble", "Vienna Ensemble Pro"},
    {"vegas", "Vegas Pro"},
    {"wavelab", "WaveLab"},
    {"burner", "WaveBurner"},
    {"sadie", "Sadie"},
    {"final cut", "Final Cut Pro"},
    {"carla", "Carla"},
    {"lmms", "LMMS"},
    {"zrythm", "Zrythm"},
    {"harrison", "Mixbus"},
};

// As in the host table, needles must be lower case. They match inside words too, so a trailing
// blank as in "no " matters: it keeps "not" and "node" from matching.
struct ErrorRow {
  std::string_view needle;
  FeatureErrorKind kind;
};

// Time-outs first, so that "timed out while reading a file" is a time-out;
// "render" before "invalid", so that a failed render names the render.
constexpr ErrorRow error_table[] = {
    {"timed out", FeatureErrorKind::timeout},     {"timeout", FeatureErrorKind::timeout},
    {"os error", FeatureErrorKind::io},           {"no such file", FeatureErrorKind::io},
    {"cannot find", FeatureErrorKind::io},        {"access is denied", FeatureErrorKind::io},
    {"permission denied", FeatureErrorKind::io},  {"failed to read", FeatureErrorKind::io},
    {"failed to write", FeatureErrorKind::io},    {"failed to open", FeatureErrorKind::io},
    {"could not read", FeatureErrorKind::io},     {"could not write", FeatureErrorKind::io},
    {"could not open", FeatureErrorKind::io},     {"cannot open", FeatureErrorKind::io},
    {"hash mismatch", FeatureErrorKind::io},      {"never saved", FeatureErrorKind::io},
    {"scale file", FeatureErrorKind::io},         {"render", FeatureErrorKind::render},
    {"plugin", FeatureErrorKind::plugin_load},    {"network", FeatureErrorKind::network},
    {"connection", FeatureErrorKind::network},    {"invalid", FeatureErrorKind::invalid_input},
    {"unknown", FeatureErrorKind::invalid_input}, {"must be", FeatureErrorKind::invalid_input},
    {"nothing", FeatureErrorKind::invalid_input}, {"no ", FeatureErrorKind::invalid_input},
    {"bad ", FeatureErrorKind::invalid_input},
};

// Counted in bytes, which equals characters here because only ASCII text reaches the cut.
constexpr std::size_t max_event_text = 100;

// Spelled out as ranges, so the result does not depend on the locale. Bytes of 0x80 and above fall
// through to false whether char is signed or not.
bool event_text_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ':
    case '#':
    case '+':
    case '-':
    case '.':
    case '/':
    case ':':
    case '_':
      return true;
    default:
      return false;
  }
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Lower-casing for the needle search. Every needle is ASCII, and the only
// characters outside ASCII whose lower case holds an ASCII letter are the
// Kelvin sign (k) and the capital I with a dot (i and a combining dot).
std::string unicode_lowered(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The bounds tests come before the look-ahead, so a sequence cut off at the end of the text is
  // copied unchanged.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x84 &&
        static_cast<unsigned char>(text[i + 2]) == 0xAA) {
      out += 'k';
      i += 2;
    } else if (b == 0xC4 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0xB0) {
      // The combining dot stays between the "i" and the next letter, so "TİMEOUT" does not match
      // the needle "timeout".
      out += "i\xCC\x87";
      i += 1;
    } else {
      out += ascii_lower(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string_view error_kind_text(FeatureErrorKind kind) {
  switch (kind) {
    case FeatureErrorKind::io:
      return "io";
    case FeatureErrorKind::timeout:
      return "timeout";
    case FeatureErrorKind::invalid_input:
      return "invalid_input";
    case FeatureErrorKind::plugin_load:
      return "plugin_load";
    case FeatureErrorKind::render:
      return "render";
    case FeatureErrorKind::network:
      return "network";
    case FeatureErrorKind::internal:
      return "internal";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "internal";
}

// The whole text is checked before the cut, so a disallowed character at position 150 empties the
// result although the cut would have removed it.
std::string sanitize_event_text(std::string_view text) {
  for (char c : text) {
    if (!event_text_char(c)) return {};
  }
  return std::string(text.substr(0, max_event_text));
}

// "Harrison Mixbus.exe" becomes "harrison mixbus.exe" and stops at the "mixbus" row, before
// "harrison" is tried.
std::string_view host_name_from_exe(std::string_view name) {
  const std::string lowered = ascii_lowered(name);
  for (const auto& row : host_table) {
    if (lowered.find(row.needle) != std::string::npos) return row.display;
  }
  return "other";
}

std::string_view host_app_name() {
  const auto path = executable_path();
  // The empty name contains no needle, so an unknown path ends as "other". Below, only the file
  // name is searched, so a folder called "reaper" has no influence.
  if (!path) return host_name_from_exe("");
  return host_name_from_exe(path->filename().string());
}

bool is_host_display_name(std::string_view name) {
  // "other" has no row in the table and needs its own test. The comparison is exact, so "reaper"
  // is not a display name while "Reaper" is.
  if (name == "other") return true;
  for (const auto& row : host_table) {
    if (row.display == name) return true;
  }
  return false;
}

// "Connection timed out" is a timeout and "Failed to read render cache" is io, because those rows
// stand above "connection" and "render".
FeatureErrorKind classify_error_kind(std::string_view message) {
  const std::string lowered = unicode_lowered(message);
  for (const auto& row : error_table) {
    if (lowered.find(row.needle) != std::string::npos) return row.kind;
  }
  return FeatureErrorKind::internal;
}

// Cancellation has no error kind: "Cancelled" alone would be classified as internal, so this has
// to be asked separately.
bool is_cancellation_message(std::string_view message) {
  const std::string lowered = unicode_lowered(message);
  return lowered.find("cancelled") != std::string::npos ||
         lowered.find("canceled") != std::string::npos;
}

}  // namespace nv::telemetry
