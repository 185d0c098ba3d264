#pragma once
// Thread names. The system names its threads "norvane-vantone-<role>"; Linux
// keeps at most 15 bytes of a thread's name, so the OS sees a shortened form
// ("nv-<role>", cut to 15 bytes) while the full name stays with the caller.

#include <string>
#include <string_view>

namespace nv {

// "norvane-vantone-analysis-3" -> "nv-analysis-3"; other names are only cut.
std::string os_thread_name(std::string_view full_name);

// Names the calling thread (its shortened form). Thread-safe; never fails
// visibly: a name the OS refuses leaves the thread unnamed. For a thread
// just started: it also has the thread give its heap's free top back as it
// ends, where the program asked for that (return_heap_top_at_thread_end in
// large_buffer.hpp).
void set_current_thread_name(std::string_view full_name);

}  // namespace nv
