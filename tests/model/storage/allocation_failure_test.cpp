// Allocation failures inside the readers and writers come back as errors:
// nothing throws across the library boundary. The replaced global operator
// new of the test support refuses every single allocation above a limit the
// test sets, as a process under a memory limit sees it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "model/storage/analysis_sidecar.hpp"
#include "model/storage/audio_file.hpp"
#include "model/storage/project_archive.hpp"
#include "model/storage/storage_test_support.hpp"
#include "model/storage/zip_archive.hpp"
#include "platform/parallel_jobs.hpp"
#include "support/counting_new.hpp"

namespace nv {
namespace {

using test::AllocationLimit;

constexpr std::size_t limit_bytes = 256 * 1024;

TEST(AllocationFailure, AudioReadersReportIt) {
  test::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Five seconds of 48 kHz stereo: each channel needs far more than the limit.
  const auto path = dir / "long.wav";
  ASSERT_TRUE(write_wav(path, audio_buffer_silence(48000, 2, 5 * 48000), SampleFormat::Int16));
  struct Case {
    const char* name;
    std::expected<AudioBuffer, AudioError> (*read)(const std::filesystem::path&);
    const char* text;
  };
  const Case cases[] = {
      {"WAV fast path", read_wav_file, "wav: Cannot allocate memory"},
      // The fast path fails the same way and hands over to the decoder.
      {"general decoder", load_audio, "decode: Cannot allocate memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::expected<AudioBuffer, AudioError>> got;
    {
      AllocationLimit limit(limit_bytes);
      got = c.read(path);
    }
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(to_string(got->error()), c.text);
  }
}

TEST(AllocationFailure, ArchiveReadersAndWritersReportIt) {
  Document doc = new_document(48000);
  Source s;
  s.id = 1;
  s.sample_rate = 48000;
  s.channels = 1;
  s.sha256 = std::string(64, 'a');
  for (std::uint64_t i = 0; i < 3000; ++i) {
    Note n;
    n.id = i + 1;
    n.span = {static_cast<std::int64_t>(i * 100), static_cast<std::int64_t>(i * 100 + 50)};
    s.notes.push_back(n);
  }
  doc.sources.push_back(s);
  const auto bytes = write_project(doc);
  ASSERT_TRUE(bytes.has_value()) << to_string(bytes.error());

  // Runs `call` under the limit and expects the allocation error back.
  const auto refused = [](const char* name, const auto& call) {
    SCOPED_TRACE(name);
    std::optional<decltype(call())> got;
    {
      AllocationLimit limit(limit_bytes);
      got.emplace(call());
    }
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(to_string(got->error()), "io: Cannot allocate memory");
  };
  auto zip = ZipArchive::open(*bytes);
  ASSERT_TRUE(zip.has_value());
  refused("read_zip_entry", [&] { return read_zip_entry(*zip, "notes/1.json"); });
  refused("read_project", [&] { return read_project(*bytes); });
  refused("write_project", [&] { return write_project(doc); });
  // The sidecar's parts run on threads of their own unless none may start:
  // with none, every part allocates on this thread, under the limit.
  set_job_thread_limit(1);
  refused("write_sidecar", [&] { return write_sidecar(s); });
  set_job_thread_limit(std::max(1u, std::thread::hardware_concurrency()));
  const auto sidecar = write_sidecar(s);
  ASSERT_TRUE(sidecar.has_value()) << to_string(sidecar.error());
  refused("read_sidecar", [&] { return read_sidecar(*sidecar); });
}

}  // namespace
}  // namespace nv
