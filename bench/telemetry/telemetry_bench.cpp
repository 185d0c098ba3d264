// Usage statistics: the cost of counting one feature use on the caller's
// thread, how long releasing the handle takes when the endpoint never
// answers, and how long 200 spooled lines take to reach a local HTTPS
// collector (beside one curl run per line, the peer in the same run).
//
// Needs curl, openssl and python3 for the sending rows; nothing leaves the
// machine (the collector and the silent endpoint listen on 127.0.0.1).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "telemetry/payload.hpp"
#include "telemetry/spool.hpp"
#include "telemetry/telemetry.hpp"

namespace nv::telemetry {
namespace {

// Times counting a feature use, releasing a telemetry handle and emptying a spool file, with peers
// for the first and last. Shared helpers supply the scratch folder, command names and
// configuration, while a socket that is never accepted from plays the silent endpoint. The first
// sending row starts a local collector process, whose port goes into the transport's address.
// After all rows have run, main stops that process if there is one and deletes the folder.
std::filesystem::path bench_folder() {
  // The lambda runs once, on the first call, so all callers get the same folder. mkdtemp writes
  // the final name into the pattern itself.
  static const std::filesystem::path folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nv-telemetry-bench-XXXXXX").string();
    ::mkdtemp(pattern.data());
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// Eight families times six verbs give 48 names, from "edit.set_pitch_offset" to "source.redo".
std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const char* family :
       {"edit", "view", "file", "note", "scale", "tempo", "render", "source"}) {
    for (const char* verb :
         {"set_pitch_offset", "quantize_time", "select_all", "scroll", "undo", "redo"}) {
      names.push_back(std::string(family) + "." + verb);
    }
  }
  return names;
}

TelemetryConfig bench_config(const std::filesystem::path& folder, const std::string& endpoint) {
  TelemetryConfig c;
  c.data_folder = folder;
  c.version = "0.6.3";
  // Each name maps to itself. The names recorded by the benchmarks, "edit.undo" included, come
  // from this same list.
  for (const auto& name : command_names()) c.allowed_names.emplace(name, name);
  c.switch_text = "1";
  c.deployment = DeploymentSettings{endpoint, "G-BENCH00000", "benchsecret00000000000"};
  return c;
}

void BM_RecordFeatureUse(benchmark::State& state) {
  const auto folder = bench_folder() / "record";
  auto t = std::make_shared<Telemetry>(
      make_telemetry_shared(bench_config(folder, "https://127.0.0.1:9/mp/collect"), nullptr),
      std::nullopt);
  const auto names = command_names();
  std::size_t i = 0;
  for (auto _ : state) {
    record_feature_use(t, names[i]);
    // Steps through all 48 names and wraps from 47 to 0, so the figure is an average over
    // different names and not one name counted repeatedly.
    i = (i + 1) % names.size();
  }
}
BENCHMARK(BM_RecordFeatureUse);

// The peer: one mutex-guarded map increment, the least a thread-safe count costs.
void BM_MutexMapIncrement(benchmark::State& state) {
  std::mutex m;
  std::map<std::string, std::uint64_t, std::less<>> counts;
  const auto names = command_names();
  std::size_t i = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(m);
      auto it = counts.find(names[i]);
      // An entry is inserted only the first time a name is seen. After the first 48 rounds the
      // loop is purely lock, lookup and increment.
      if (it == counts.end()) it = counts.emplace(names[i], 0).first;
      ++it->second;
    }
    i = (i + 1) % names.size();
  }
}
BENCHMARK(BM_MutexMapIncrement);

// A TCP port on 127.0.0.1 that takes connections into its backlog and never
// answers: curl's TLS handshake waits there until its own time limit.
int silent_port(int& fd) {
  // The descriptor goes back through the reference because the port lasts only while the socket is
  // open; the caller must keep it open during the runs and close it afterwards.
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 when bind is called and the kernel picks a free one. getsockname then
  // writes the chosen port into this same structure, in network byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 64);
  socklen_t len = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
  return ntohs(address.sin_port);
}

void BM_ShutdownWithSilentEndpoint(benchmark::State& state) {
  int fd = -1;
  const int port = silent_port(fd);
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(port) + "/mp/collect";
  int n = 0;
  for (auto _ : state) {
    // A new folder for each round, "shutdown-0", "shutdown-1" and so on, so no round finds files
    // left by an earlier one.
    const auto folder = bench_folder() / ("shutdown-" + std::to_string(n++));
    auto t = new_telemetry(bench_config(folder, endpoint), std::make_shared<CurlSender>());
    telemetry_editor_opened(t);
    record_feature_use(t, "edit.undo");
    // The clock starts after the handle is built and has something recorded, so only its release
    // is measured.
    const auto start = std::chrono::steady_clock::now();
    t.reset();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ::close(fd);
}
// The rounds are fixed at three because each may have to wait on the silent endpoint; the library
// would otherwise choose the number itself.
BENCHMARK(BM_ShutdownWithSilentEndpoint)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A port of 0 means that no collector is usable, and send_200 then skips its row. The pid is what
// main uses to stop the process.
struct Collector {
  FILE* pipe = nullptr;
  int port = 0;
  int pid = 0;
  std::filesystem::path cert;
};

// Lets collector_pid ask whether collector() was ever called without calling it, which would
// create a certificate and launch Python just to end it again.
bool started = false;
bool collector_started() {
  return started;
}

Collector& collector() {
  started = true;
  static Collector c = [] {
    Collector made;
    const auto folder = bench_folder();
    made.cert = folder / "collector.pem";
    const auto key = folder / "collector.key";
    // The key has no passphrase, so the server can load it unattended. The certificate is
    // self-signed and names the IP address as a subject alternative name, which curl checks
    // against the URL; CURL_CA_BUNDLE, set below, makes curl runs started from this process accept
    // it.
    const std::string make_cert =
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key.string() + "' -out '" +
        made.cert.string() +
        "' -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
        ">/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) return made;
    // exec replaces the shell that popen starts with Python, so no extra shell process stays in
    // between.
    const std::string run = "exec /usr/bin/python3 '" NV_BENCH_TELEMETRY_DIR
                            "/https_collector.py' '" +
                            made.cert.string() + "' '" + key.string() + "'";
    made.pipe = ::popen(run.c_str(), "r");
    // Blocks until the collector has printed its port and process id. Fewer than two numbers, as
    // when Python is missing, puts the port back to 0.
    if (made.pipe == nullptr || std::fscanf(made.pipe, "%d %d", &made.port, &made.pid) != 2)
      made.port = 0;
    ::setenv("CURL_CA_BUNDLE", made.cert.c_str(), 1);
    return made;
  }();
  return c;
}

}  // namespace

// The collector's process id, when one was started.
int collector_pid() {
  static_assert(sizeof(int) == 4);
  return collector_started() ? collector().pid : 0;
}

namespace {

std::vector<std::string> fresh_lines(std::size_t count) {
  PayloadContext ctx{"0123456789abcdef0123456789abcdef", "0.6.3", "standalone", 1, false};
  std::vector<std::string> lines;
  const auto now = wall_clock_micros();
  // Each line carries one event. The times start 1000 microseconds before now and rise by one, so
  // 200 lines run from now - 1000 to now - 801: distinct and all in the past.
  for (std::size_t i = 0; i < count; ++i) {
    auto body = build_payload_bodies(ctx, {make_feature_event("command", "edit.undo", i + 1, 0)},
                                     now - 1000 + static_cast<std::int64_t>(i));
    lines.push_back(std::move(body[0]));
  }
  return lines;
}

void send_200(benchmark::State& state, bool one_run_per_line) {
  auto& c = collector();
  if (c.port == 0) {
    state.SkipWithError("no local collector (openssl or python3 missing)");
    return;
  }
  const auto folder = bench_folder() / (one_run_per_line ? "spool-single" : "spool-batch");
  const auto lines = fresh_lines(200);
  auto sender = std::make_shared<CurlSender>();
  const ReportTransport transport{
      "https://127.0.0.1:" + std::to_string(c.port) +
          "/mp/collect?measurement_id=G-BENCH00000&api_secret=benchsecret",
      folder, false, sender};
  for (auto _ : state) {
    // Refilling the spool with the same 200 lines is preparation, so it is kept out of the
    // measured time.
    state.PauseTiming();
    const auto path = folder / "spool-4194001.jsonl";
    append_lines(path, lines);
    state.ResumeTiming();
    if (one_run_per_line) {
      // Reads and filters the spool here, then makes one delivery per line. This branch does not
      // go through send_spool_file, so it has to remove the file itself.
      for (const auto& line : filter_spool_lines(read_spool_lines(path), wall_clock_micros())) {
        (void)deliver_line(transport, line);
      }
      std::filesystem::remove(path);
    } else {
      send_spool_file(transport, path);
    }
    if (std::filesystem::exists(path)) {
      state.SkipWithError("lines were left in the spool");
      // Leaves the loop so that a further round does not append its lines to the ones left behind.
      break;
    }
  }
}

void BM_Send200SpooledLines(benchmark::State& state) {
  send_200(state, false);
}
BENCHMARK(BM_Send200SpooledLines)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Send200LinesOneCurlRunEach(benchmark::State& state) {
  send_200(state, true);
}
// One round already means 200 separate deliveries, so it is not repeated.
BENCHMARK(BM_Send200LinesOneCurlRunEach)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nv::telemetry

// Written out instead of BENCHMARK_MAIN because the collector and the folder must be cleared away
// after the last row.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The check for a positive id matters: kill with 0 would signal this program's whole process
  // group.
  if (const int pid = nv::telemetry::collector_pid(); pid > 0) ::kill(pid, SIGTERM);
  std::error_code ec;
  std::filesystem::remove_all(nv::telemetry::bench_folder(), ec);
  return 0;
}
