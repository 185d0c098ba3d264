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
#include "round_trip.hpp"

using nv::fuzz::text_round_trip;
using nv::fuzz::tree_round_trip;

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
  tree_round_trip<nv::MacroConfig>(*parsed);
  tree_round_trip<nv::Relevance>(*parsed);
  tree_round_trip<std::vector<nv::HostChord>>(*parsed);
  tree_round_trip<std::vector<nv::HostBar>>(*parsed);
  tree_round_trip<std::vector<nv::HostRange>>(*parsed);
  tree_round_trip<std::vector<nv::HostTempoEntry>>(*parsed);
  tree_round_trip<std::optional<std::vector<nv::SampleSpan>>>(*parsed);
  tree_round_trip<std::optional<nv::DegreeKind>>(*parsed);
  tree_round_trip<nv::Edge>(*parsed);
  (void)nv::decode_fade(nv::json::Value(*parsed));
  return 0;
}
