#pragma once
// The note count of a project entry, taken before any note is built, so that
// a project holding more notes than the limits allow is refused cheaply. Kept
// apart from the archive code so that neither unit compiles the other's JSON
// code.

#include <cstddef>
#include <expected>
#include <string_view>

#include "model/storage/storage_error.hpp"

namespace nv::detail {

// Refuses an entry that holds more notes than the limits allow; `counted` is
// the running total of the project and goes up by what the entry holds.
std::expected<void, ProjectError> count_notes(std::string_view entry, std::string_view text,
                                              std::size_t& counted);

}  // namespace nv::detail
