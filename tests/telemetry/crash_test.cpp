// Crash markers and breadcrumbs. Its own program: the failure hook is
// chained once per process, so the chain is checked here before any handle
// of another test could install it.

#include "telemetry/crash.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <source_location>
#include <stdexcept>
#include <thread>

#include "platform/failure_hook.hpp"
#include "platform/thread_name.hpp"
#include "telemetry/telemetry.hpp"
#include "telemetry_fixture.hpp"

namespace nv::telemetry {
namespace {

using test::TempFolder;

std::atomic<int> earlier_hook_runs{0};

TEST(CrashHook, MarksOwnFailuresAndAlwaysRunsTheEarlierHook) {
  (void)exchange_failure_hook([](const FailureInfo&) { ++earlier_hook_runs; });
  install_failure_hook();
  install_failure_hook();  // once per process: a second call chains nothing more
  TempFolder folder;
  struct Case {
    const char* host_kind;
    const char* file;
    bool marked;
  };
  const Case cases[] = {
      {"vst3", "/build/norvane-vantone/src/render/psola.cpp", true},
      {"clap", "C:\\src\\norvane_vantone\\engine.cpp", true},
      {"vst3", "/usr/include/c++/12/bits/stl_vector.h", false},
      {"clap", "", false},
      {"standalone", "/usr/include/c++/12/bits/stl_vector.h", true},
      {"ara", "/host/code.cpp", true},  // only the two plug-in kinds narrow it
      // The name this very build gives its own sources, wherever the tree is.
      {"vst3", std::source_location::current().file_name(), true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(folder.path() / "crashed.txt");
    set_crash_target(CrashTarget{folder.path(), c.host_kind});
    const int before = earlier_hook_runs.load();
    run_failure_hook(FailureInfo{"boom", c.file, 1});
    EXPECT_EQ(earlier_hook_runs.load(), before + 1);
    EXPECT_EQ(std::filesystem::exists(folder.path() / "crashed.txt"), c.marked)
        << c.host_kind << " " << c.file;
  }
  set_crash_target(std::nullopt);
  std::filesystem::remove(folder.path() / "crashed.txt");
  run_failure_hook(FailureInfo{"boom", "/x/norvane-vantone/y.cpp", 1});
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "crashed.txt"));
}

TEST(CrashHook, AnAbortingFailureLeavesAMarkerForTheNextRun) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folder
  TempFolder folder;
  auto config = test::test_config(folder.path());
  EXPECT_DEATH(
      {
        install_failure_hook();
        auto t = new_telemetry(config, std::make_shared<test::RecordingSender>());
        fail_internal("an invariant broke");
      },
      "");  // the first test put a silent hook under the chain
  const auto crash = read_crash_marker(folder.path() / "telemetry");
  ASSERT_TRUE(crash.has_value());
  EXPECT_EQ(crash->count, 1u);
}

TEST(CrashHook, SwitchingUsageStatisticsOffStopsMarking) {
  install_failure_hook();  // CTest runs each test in a process of its own
  TempFolder folder;
  auto t =
      new_telemetry(test::test_config(folder.path()), std::make_shared<test::RecordingSender>());
  set_usage_statistics_enabled(t, false);
  run_failure_hook(FailureInfo{"boom", "/x.cpp", 1});
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "telemetry" / "crashed.txt"));
  set_usage_statistics_enabled(t, true);
  run_failure_hook(FailureInfo{"boom", "/x.cpp", 1});
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "telemetry" / "crashed.txt"));
  t.reset();  // the shutdown clears the target
  std::filesystem::remove(folder.path() / "telemetry" / "crashed.txt");
  run_failure_hook(FailureInfo{"boom", "/x.cpp", 1});
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "telemetry" / "crashed.txt"));
}

// Every road by which the process can end: each case runs in a child
// process that really crashes, and the marker it leaves holds exactly one
// line when the failure counts, none when it does not.
// An address no mapping holds; volatile so that the compiler cannot see it.
volatile std::uintptr_t fault_address = 16;

void crash_by(const std::string& road) {
  if (road == "fail_internal") fail_internal("an invariant broke");
  if (road == "abort") std::abort();
  if (road == "segv") *reinterpret_cast<volatile int*>(fault_address) = 1;
  if (road == "trap") __builtin_trap();
  if (road == "fpe") ::raise(SIGFPE);
  if (road.starts_with("throw")) {
    // An exception that nothing catches, on a thread of the system's own or
    // on one that is not.
    const bool own = road == "throw on own thread";
    std::thread([own] {
      if (own) set_current_thread_name("norvane-vantone-worker");
      throw std::runtime_error("nothing catches this");
    }).join();
  }
  if (road == "abort on own thread") {
    std::thread([] {
      set_current_thread_name("norvane-vantone-worker");
      std::abort();
    }).join();
  }
  if (road == "abort on host thread") std::thread([] { std::abort(); }).join();
}

TEST(CrashHook, EveryRoadOfARealCrashLeavesOneMarker) {
  struct Case {
    const char* road;
    const char* host_kind;
    int lines;  // in crashed.txt after the child died
  };
  const Case cases[] = {
      {"fail_internal", "standalone", 1},
      {"abort", "standalone", 1},
      {"segv", "standalone", 1},
      {"trap", "standalone", 1},
      {"fpe", "standalone", 1},
      {"throw on own thread", "standalone", 1},
      {"throw on host thread", "standalone", 1},
      // In a plug-in host: the failure place names the product's own tree
      // (the hook names it so, wherever the checkout lies)...
      {"fail_internal", "vst3", 1},
      // ...a fault in this module's code counts, wherever it runs...
      {"segv", "clap", 1},
      {"trap", "vst3", 1},
      // ...and on a thread of the host only the module's own code does.
      {"abort on own thread", "vst3", 1},
      {"abort on host thread", "vst3", 0},
      {"throw on own thread", "clap", 1},
      {"throw on host thread", "clap", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.road) + " in " + c.host_kind);
    TempFolder folder;
    const auto target = folder.path() / "telemetry";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Quiet: the child's own reports are not this test's output.
      (void)std::freopen("/dev/null", "w", stderr);
      install_failure_hook();
      set_crash_target(CrashTarget{target, c.host_kind});
      crash_by(c.road);
      ::_exit(0);  // not reached when the road crashes
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not crash";
    const std::string text = std::filesystem::exists(target / "crashed.txt")
                                 ? test::read_text(target / "crashed.txt")
                                 : std::string();
    std::string expected;
    for (int i = 0; i < c.lines; ++i) expected += "crash\n";
    EXPECT_EQ(text, expected);
  }
}

TEST(CrashMarker, CountsNonBlankLinesAndIsConsumed) {
  struct Case {
    std::string text;
    std::uint64_t count;
  };
  const Case cases[] = {{"crash\ncrash\ncrash\n", 3}, {"\n  \n\n", 1}, {"", 1}, {"crash", 1}};
  for (const auto& c : cases) {
    TempFolder folder;
    test::write_text(folder.path() / "crashed.txt", c.text);
    const auto crash = read_crash_marker(folder.path());
    ASSERT_TRUE(crash.has_value());
    EXPECT_EQ(crash->count, c.count);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "crashed.txt"));
    EXPECT_FALSE(read_crash_marker(folder.path()).has_value());
  }
  TempFolder folder;
  for (int i = 0; i < 3; ++i) write_crash_marker(folder.path() / "fresh");
  EXPECT_EQ(test::read_text(folder.path() / "fresh" / "crashed.txt"), "crash\ncrash\ncrash\n");
}

TEST(CrashBreadcrumbs, FileLinesAreFilteredAndLaterOnesWin) {
  struct Case {
    std::string text;
    Breadcrumbs expected;
  };
  const Case cases[] = {
      {"last_feature=edit.set_pitch\nlast_category=command\nlast_panel=edit\n",
       {"edit.set_pitch", "command", "edit"}},
      {"last_feature=a,b\n", {"", "", ""}},
      {" last_panel = view \nno equals sign\nother=1\nlast_panel=file\n", {"", "", "file"}},
      {"last_feature=x=y\n", {"", "", ""}},  // "=" is not an event character
  };
  for (const auto& c : cases) {
    TempFolder folder;
    test::write_text(folder.path() / "breadcrumb.txt", c.text);
    EXPECT_EQ(read_breadcrumbs(folder.path()), c.expected) << c.text;
  }
  TempFolder folder;
  write_breadcrumbs(folder.path(), {"f.x", "command", "f"});
  EXPECT_EQ(test::read_text(folder.path() / "breadcrumb.txt"),
            "last_feature=f.x\nlast_category=command\nlast_panel=f\n");
  EXPECT_EQ(read_breadcrumbs(folder.path()), (Breadcrumbs{"f.x", "command", "f"}));
}

TEST(CrashBreadcrumbs, OnlyNamesThisProgramWritesAreReported) {
  TempFolder folder;
  const auto config = test::test_config(folder.path());
  struct Case {
    Breadcrumbs read;
    Breadcrumbs reported;
  };
  const Case cases[] = {
      {{"edit.set_pitch", "command", "edit"}, {"edit.set_pitch", "command", "edit"}},
      {{"other", "rpc", "other"}, {"other", "rpc", "other"}},
      {{"/home/alice/Secret Song.wav", "/home/alice", "/home/alice/Secret Song"}, {"", "", ""}},
      {{"edit.unknown", "settings", "panel"}, {"", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(reportable_breadcrumbs(config, c.read), c.reported);
}

TEST(CrashBreadcrumbs, WritesAtMostOnceASecond) {
  TempFolder folder;
  auto s = make_telemetry_shared(test::test_config(folder.path()),
                                 std::make_shared<test::RecordingSender>());
  const auto file = s->folder / "breadcrumb.txt";
  record_feature_use_at(*s, "edit.set_pitch", 100.0);
  EXPECT_EQ(read_breadcrumbs(s->folder).last_feature, "edit.set_pitch");
  record_feature_use_at(*s, "file.save", 100.4);
  EXPECT_EQ(read_breadcrumbs(s->folder).last_feature, "edit.set_pitch");  // held back
  {
    std::lock_guard lock(s->state_mutex);
    write_breadcrumbs_throttled(*s, 100.99);
  }
  EXPECT_EQ(read_breadcrumbs(s->folder).last_feature, "edit.set_pitch");
  {
    std::lock_guard lock(s->state_mutex);
    write_breadcrumbs_throttled(*s, 101.0);  // the worker's tick a second after the write
  }
  EXPECT_EQ(read_breadcrumbs(s->folder), (Breadcrumbs{"file.save", "command", "file"}));
}

}  // namespace
}  // namespace nv::telemetry
