// The command-line program reaches an ARA document's command server: a fake
// host in this process holds the document, the real program is run beside it.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "ara/fake_host.hpp"

namespace nv::ara {
namespace {

// The program's standard output and exit status.
std::pair<std::string, int> run_program(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(AraCli, TheProgramListsTheDocumentAndReadsItsNotes) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("nv-ara-cli-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ::setenv("NORVANE_VANTONE_INSTANCE_DIR", dir.c_str(), 1);

  testing::FakeHost host;
  ASSERT_TRUE(host.create());
  ARAAudioSourceRef s = host.add_source("Vox", "pid-vox", {testing::melody(2.0, 48000)}, 48000);
  host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  ASSERT_TRUE(host.analyse_to_end());
  std::size_t notes = 0;
  {
    std::lock_guard lock(host.state().project_mutex);
    notes = host.state().project.document.sources.at(0).notes.size();
  }
  ASSERT_GT(notes, 0u);

  const std::string program = NV_CLI_PROGRAM;
  auto [listing, listed] = run_program(program + " instances");
  ASSERT_EQ(listed, 0) << listing;
  auto rows = nlohmann::json::parse(listing);
  ASSERT_EQ(rows.size(), 1u) << listing;
  EXPECT_EQ(rows[0]["kind"], "ara");
  EXPECT_EQ(rows[0]["pid"], ::getpid());
  EXPECT_EQ(rows[0]["reachable"], true);

  auto [read, status] = run_program(program + " --instance ara edit.read_notes");
  ASSERT_EQ(status, 0) << read;
  auto result = nlohmann::json::parse(read);
  ASSERT_TRUE(result.is_array()) << read;
  EXPECT_EQ(result.size(), notes);

  // The rendered sources exported through the port are WAV files an outside
  // reader takes: 32-bit float at the source's rate, as long as the source.
  const auto out_dir = dir / "export";
  auto [exported, export_status] =
      run_program(program + " --instance ara ara.export_sources --args '{\"dir\": \"" +
                  out_dir.string() + "\"}'");
  ASSERT_EQ(export_status, 0) << exported;
  auto written = nlohmann::json::parse(exported)["written"];
  ASSERT_EQ(written.size(), 1u) << exported;
  const std::string wav = written[0]["path"];
  EXPECT_EQ(std::filesystem::path(wav).filename(), "1-Vox.wav");
  auto [rate, rate_status] = run_program("soxi -r '" + wav + "'");
  EXPECT_EQ(rate_status, 0);
  EXPECT_EQ(rate, "48000\n");
  auto [encoding, encoding_status] = run_program("soxi -e '" + wav + "'");
  EXPECT_EQ(encoding, "Floating Point PCM\n");
  auto [samples, samples_status] = run_program("soxi -s '" + wav + "'");
  EXPECT_EQ(samples, "96000\n");

  // Gone with its document: the instance file is deleted.
  host.destroy();
  auto [after, after_status] = run_program(program + " instances");
  EXPECT_EQ(after_status, 0);
  EXPECT_TRUE(nlohmann::json::parse(after).empty()) << after;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nv::ara
