#pragma once
// Usage statistics: the process-wide handle that counts feature uses,
// failures, editor windows and active time, and reports them (with crash
// markers from earlier runs) when the user allows it. Nothing here blocks a
// caller on the network: a worker thread sends, counting only updates maps.
//
// Usage statistics are off when NORVANE_VANTONE_TELEMETRY says so ("0",
// "no", "off", "false"), when the preferences file holds
// "send_usage_statistics": false, or when NORVANE_VANTONE_DEV_TREE is set
// (the build sets it for programs run from the source tree, tests included)
// and the switch does not turn them on.
//
// Thread safety: every operation may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "telemetry/event_text.hpp"
#include "telemetry/payload.hpp"
#include "telemetry/spool.hpp"

namespace nv::telemetry {

inline constexpr const char* switch_variable = "NORVANE_VANTONE_TELEMETRY";
inline constexpr const char* endpoint_variable = "NORVANE_VANTONE_TELEMETRY_URL";
inline constexpr const char* development_variable = "NORVANE_VANTONE_DEV_TREE";
inline constexpr const char* measurement_id_variable = "NORVANE_VANTONE_TELEMETRY_MEASUREMENT_ID";
inline constexpr const char* api_secret_variable = "NORVANE_VANTONE_TELEMETRY_API_SECRET";
inline constexpr const char* worker_thread_name = "Norvane Vantone telemetry";

// Where reports go: deployment settings, fixed when the program is built
// (the build's NV_TELEMETRY_* cache settings) and replaceable through the
// environment. The secret is never written to a file or a command line.
struct DeploymentSettings {
  std::string endpoint;
  std::string measurement_id;
  std::string api_secret;
};
DeploymentSettings deployment_settings();

// The categories a count may carry; any other becomes "other".
inline constexpr std::string_view known_categories[] = {"command", "rpc"};

struct TelemetryConfig {
  std::filesystem::path data_folder;
  std::optional<std::filesystem::path> preferences_path;
  std::string version;
  std::string host_kind = "standalone";  // "vst3", "clap" or "standalone"
  // Allowed feature names and the filtered text each is reported as; a name
  // whose filtered text is empty is not kept.
  std::map<std::string, std::string, std::less<>> allowed_names;
  std::string switch_text;
  std::string endpoint_override;
  bool development_build = false;
  double min_interval_seconds = 10.0;
  double periodic_interval_seconds = 1200.0;
  std::uint64_t max_payloads = 200;
  double debounce_seconds = 0.3;
  DeploymentSettings deployment;
};

TelemetryConfig make_telemetry_config(const std::filesystem::path& data_folder,
                                      std::optional<std::filesystem::path> preferences_path,
                                      std::string_view version, std::string_view host_kind,
                                      const std::vector<std::string>& allowed_names);

// 0 on, 1 off by the switch, 2 off as a development build without the switch.
int parse_telemetry_switch(std::string_view switch_text, bool development_build);

// Only a boolean false in "send_usage_statistics" of the preferences file
// turns usage statistics off; anything else, or no readable file, allows them.
bool usage_statistics_allowed(const std::optional<std::filesystem::path>& preferences_path);

// The preferences file: NORVANE_VANTONE_PREFS, else the roaming data folder's
// "Norvane - Vantone/preferences.json".
std::filesystem::path preferences_path();

// Seconds on the process clock (monotonic, from its first use in the process).
double process_clock();

struct WorkerSignal {
  std::mutex mutex;
  std::condition_variable changed;
  bool flag = false;
  void set();
  void clear();
};

// Waits until the signal is set or `seconds` have passed; clears it and
// answers whether it was set.
bool wait_for_signal(WorkerSignal& signal, double seconds);

struct FeatureCounts {
  std::uint64_t uses = 0;
  std::uint64_t errors = 0;
};

using FeatureKey = std::pair<std::string, std::string>;  // category, feature

// Orders feature keys and looks them up by a pair of views without making texts.
struct FeatureKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return std::pair<std::string_view, std::string_view>(a.first, a.second) <
           std::pair<std::string_view, std::string_view>(b.first, b.second);
  }
};
using ErrorKey = std::tuple<std::string, std::string, FeatureErrorKind>;

struct TelemetryState {
  PayloadContext context;
  AppOpenInfo app_open;
  std::optional<CrashInfo> crash;
  std::optional<Breadcrumbs> pending_breadcrumbs;
  std::map<std::string, double, std::less<>> debounce;
  std::map<FeatureKey, FeatureCounts, FeatureKeyLess> feature_counts;
  std::map<ErrorKey, std::uint64_t> error_counts;
  double last_breadcrumb_write = -1e9;
  double last_tick = 0;
  double active_seconds = 0;
  double engagement_seconds = 0;
  double start_time = 0;
  double last_batch = 0;
  double last_user_activity = -1e9;
  std::uint64_t live_instances = 0;
  std::uint64_t payloads_made = 0;
  bool identity_prepared = false;
  bool app_open_pending = true;
  bool editor_ever_opened = false;
  bool shutdown_started = false;
};

struct TelemetryShared {
  TelemetryConfig config;
  ReportTransport transport;
  std::filesystem::path folder;  // the telemetry folder
  WorkerSignal wake;
  WorkerSignal flush_done;
  std::mutex state_mutex;
  TelemetryState state;
  std::atomic<int> open_editors{0};
  std::atomic<int> disabled_reason{0};
  std::atomic<bool> preference_allowed{true};
  std::atomic<bool> enabled{false};
  std::atomic<bool> final_flush_requested{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> orphan_spools_handled{false};
  std::atomic<bool> worker_finished{false};
  std::mutex identity_mutex;
};

class Telemetry {
 public:
  Telemetry(std::shared_ptr<TelemetryShared> shared, std::optional<std::thread> worker);
  ~Telemetry();  // the shutdown: final report, then the worker is stopped
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  const std::shared_ptr<TelemetryShared>& shared() const { return shared_; }
  bool has_worker();

 private:
  friend void shutdown_telemetry(Telemetry& telemetry);
  std::shared_ptr<TelemetryShared> shared_;
  std::mutex worker_mutex_;
  std::optional<std::thread> worker_;
};

using TelemetryHandle = std::shared_ptr<Telemetry>;

// The live process-wide handle, or a new one made from these settings (the
// first start's settings stay in force while any reference lives).
TelemetryHandle start_telemetry(const std::filesystem::path& data_folder,
                                std::optional<std::filesystem::path> preferences_path,
                                std::string_view version, std::string_view host_kind,
                                const std::vector<std::string>& allowed_names);
std::optional<TelemetryHandle> current_telemetry();

// A handle of its own, not registered process-wide (start_telemetry uses it
// with the curl sender).
TelemetryHandle new_telemetry(TelemetryConfig config, std::shared_ptr<PayloadSender> sender);
// A worker thread the system refuses turns usage statistics off with this
// reason (and a line on standard error); the program goes on.
inline constexpr int kNoTelemetryThread = 3;
// How the worker thread is started (tests make it fail); answers the one it
// replaces. Null puts the usual one back.
using TelemetryThreadStart = std::thread (*)(std::shared_ptr<TelemetryShared>);
TelemetryThreadStart set_telemetry_thread_start(TelemetryThreadStart start);
// The shared state of such a handle, without a worker or a crash target.
std::shared_ptr<TelemetryShared> make_telemetry_shared(TelemetryConfig config,
                                                       std::shared_ptr<PayloadSender> sender);

void record_feature_use(const TelemetryHandle& t, std::string_view name);
void record_feature_use_in(const TelemetryHandle& t, std::string_view category,
                           std::string_view feature);
void record_feature_error(const TelemetryHandle& t, std::string_view name, FeatureErrorKind kind);
void record_feature_error_in(const TelemetryHandle& t, std::string_view category,
                             std::string_view feature, FeatureErrorKind kind);
std::string allowed_feature_name(const TelemetryHandle& t, std::string_view name);
void telemetry_editor_opened(const TelemetryHandle& t);
void telemetry_editor_closed(const TelemetryHandle& t);
void telemetry_instance_opened(const TelemetryHandle& t, std::string_view host_display_name);
void telemetry_instance_closed(const TelemetryHandle& t);
void note_user_activity(const TelemetryHandle& t);
void set_usage_statistics_enabled(const TelemetryHandle& t, bool on);

// The same operations at a given process-clock time (the worker, the
// shutdown and tests supply it).
void record_feature_use_at(TelemetryShared& s, std::string_view name, double now);
void record_feature_use_in_at(TelemetryShared& s, std::string_view category,
                              std::string_view feature, double now);

void prepare_identity(TelemetryShared& s);
std::vector<std::string> take_report_batch(TelemetryShared& s, bool final, double now);
// One tick of time accounting, with the state mutex held.
void account_time_locked(TelemetryShared& s, double now);
// Whether the worker's tick at `now` makes a report, with the state mutex held.
bool report_due_locked(const TelemetryShared& s, double now);
// One pass of the worker after its wait (steps after the wake-up).
void worker_tick(TelemetryShared& s);
void run_telemetry_worker(std::shared_ptr<TelemetryShared> s);

// The feature a breadcrumb or count may name: the filtered allowed name, or
// "other".
std::string reportable_feature(const TelemetryConfig& config, std::string_view name);
std::string reportable_category(std::string_view category);
// Breadcrumbs read back from the file, each value kept only when it is one
// this handle could have written.
Breadcrumbs reportable_breadcrumbs(const TelemetryConfig& config, const Breadcrumbs& read);

}  // namespace nv::telemetry
