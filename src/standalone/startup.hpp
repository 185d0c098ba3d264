#pragma once
// The standalone application from start to end: the version switch, the
// project with its start-up commands, the preferences carried into it, usage
// statistics and the window loop, and what is released when the window
// closes. The worker starts first; the audio streams are opened from the
// preferences before the window (and again when the audio choice changes),
// then the command channel registers the instance. After the window: the
// streams close, the device layer's underruns are reported, the worker writes
// the takes still queued and is joined, and usage statistics shut down.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/runtime/project_state.hpp"

namespace nv::standalone {

inline constexpr std::string_view kProgramName = "norvane-vantone-standalone";

// "file.open" for a path ending in ".norvane-vantone" (compared exactly),
// "source.import" for any other; failures go to `err` as
// "norvane-vantone: <path>: <error>" and the next path follows. Afterwards the
// view is zoomed to the first source's notes with nothing selected.
void run_startup_commands(ProjectState& project, const std::vector<std::string>& paths,
                          std::FILE* err);

// USERPROFILE, else HOME, then "Documents/Norvane - Vantone/Recordings"; else
// the temporary folder's "norvane-vantone-recordings". Not created.
std::filesystem::path recordings_folder();

// The whole program; `args` without the program name. Answers the exit status.
int standalone_main(const std::vector<std::string>& args);

}  // namespace nv::standalone
