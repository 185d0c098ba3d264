// Fuzzes the readers of settings sections, command argument records and the
// scale file's text: any input gives a value or an error, never a crash, a
// leak or an allocation the input cannot justify. A value that reads is
// written again and must read back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "model/document/host_records.hpp"
#include "model/document/macro_settings_json.hpp"

namespace {

// Text readers work on the bytes themselves, one value at the reader's
// position, then the rest must be white space.
template <class T>
void text_round_trip(std::string_view bytes) {
  auto v = nv::json::read_text<T>(bytes);
  if (!v) return;
  auto text = nv::json::write_text(*v);
  if (!text) std::abort();
  auto again = nv::json::read_text<T>(*text);
  if (!again || !(*again == *v)) std::abort();
}

template <class T>
void value_round_trip(const nv::json::Value& parsed) {
  auto v = nv::json::read<T>(nv::json::Value(parsed));
  if (!v) return;
  auto tree = nv::json::write_value(*v);
  if (!tree) std::abort();
  auto again = nv::json::read<T>(std::move(*tree));
  if (!again || !(*again == *v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    nv::json::TextReader r(bytes);
    (void)nv::parse_scale(r);
  }
  text_round_trip<nv::Relevance>(bytes);
  text_round_trip<nv::MacroConfig>(bytes);
  {
    nv::json::TextReader r(bytes);
    (void)nv::parse_stretch_points(r);
  }
  {
    nv::json::TextReader r(bytes);
    (void)nv::parse_scale_steps(r);
  }
  auto parsed = nv::json::parse(bytes);
  if (!parsed) return 0;
  value_round_trip<nv::MacroConfig>(*parsed);
  value_round_trip<nv::Relevance>(*parsed);
  value_round_trip<std::vector<nv::HostChord>>(*parsed);
  value_round_trip<std::vector<nv::HostBar>>(*parsed);
  value_round_trip<std::vector<nv::HostRange>>(*parsed);
  value_round_trip<std::vector<nv::HostTempoEntry>>(*parsed);
  value_round_trip<std::optional<std::vector<nv::SampleSpan>>>(*parsed);
  value_round_trip<std::optional<nv::DegreeKind>>(*parsed);
  value_round_trip<nv::Edge>(*parsed);
  (void)nv::decode_fade(nv::json::Value(*parsed));
  return 0;
}
