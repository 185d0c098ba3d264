// A program that uses usage statistics the way the editor does, for the
// outside judges in collector_test.py: it starts the process-wide handle
// (the real curl sender, the environment's switch and endpoint), plants
// personal texts on every recording path, waits until the spool files of
// ended processes are handled, and releases the handle.
//
//   telemetry_probe DATA_FOLDER [SECONDS_TO_WAIT_FOR_ORPHANS]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "telemetry/telemetry.hpp"

namespace {

bool orphans_left(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::string own = "spool-" + std::to_string(::getpid()) + ".jsonl";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if ((name.rfind("spool-", 0) == 0 && name != own) || name.rfind("sending-", 0) == 0)
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nv::telemetry;
  if (argc < 2) {
    std::fprintf(stderr, "usage: telemetry_probe DATA_FOLDER [SECONDS]\n");
    return 2;
  }
  const std::filesystem::path data = argv[1];
  const double wait_seconds = argc > 2 ? std::atof(argv[2]) : 0.0;
  const char* planted = "/home/alice/Secret Project.nvproj";
  auto t = start_telemetry(data, data / "preferences.json", "0.6.3", "vst3",
                           {"file.save", "edit.set_pitch", "transport.play"});
  telemetry_instance_opened(t, planted);
  telemetry_editor_opened(t);
  note_user_activity(t);
  record_feature_use(t, "file.save");
  record_feature_use(t, planted);
  record_feature_use_in(t, "rpc", planted);
  record_feature_use_in(t, planted, "edit.set_pitch");
  record_feature_error(t, planted, classify_error_kind("could not open /home/alice/take.wav"));
  record_feature_error_in(t, "rpc", "edit.set_pitch", FeatureErrorKind::render);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
  // The worker takes over other processes' spool files at its first tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_seconds > 0 ? 1100 : 0));
  while (std::chrono::steady_clock::now() < until && orphans_left(data / "telemetry")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  telemetry_editor_closed(t);
  const auto release = std::chrono::steady_clock::now();
  t.reset();
  std::printf("%d %.3f\n", static_cast<int>(::getpid()),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - release).count());
  return 0;
}
