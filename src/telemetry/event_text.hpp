#pragma once
// The vocabulary that usage statistics may send: the filter for event texts,
// host display names from executable names, error kinds from error messages
// and the test that recognises a cancellation. All stateless and thread-safe.

#include <array>
#include <string>
#include <string_view>

namespace nv::telemetry {

// The kinds of a reported failure, in ranking order (error counts order by it).
enum class FeatureErrorKind { io, timeout, invalid_input, plugin_load, render, network, internal };

inline constexpr std::array<FeatureErrorKind, 7> all_error_kinds{
    FeatureErrorKind::io,          FeatureErrorKind::timeout, FeatureErrorKind::invalid_input,
    FeatureErrorKind::plugin_load, FeatureErrorKind::render,  FeatureErrorKind::network,
    FeatureErrorKind::internal};

// "io", "timeout", "invalid_input", "plugin_load", "render", "network", "internal".
std::string_view error_kind_text(FeatureErrorKind kind);

// Texts made only of ASCII letters, digits, blanks and "#+-./:_" pass, cut to
// their first 100 characters; any other character anywhere gives "".
std::string sanitize_event_text(std::string_view text);

// The display name of the first host whose needle the name contains (ASCII
// letters compared without case), else "other".
std::string_view host_name_from_exe(std::string_view name);

// `host_name_from_exe` of the running executable's file name.
std::string_view host_app_name();

// Whether `name` is one of the display names `host_name_from_exe` can give.
bool is_host_display_name(std::string_view name);

// The kind of the first error-table needle the lower-cased message holds,
// else internal.
FeatureErrorKind classify_error_kind(std::string_view message);

// Whether the lower-cased message holds "cancelled" or "canceled".
bool is_cancellation_message(std::string_view message);

}  // namespace nv::telemetry
