#include "telemetry/telemetry.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "model/json/value.hpp"
#include "platform/failure_hook.hpp"
#include "platform/folders.hpp"
#include "platform/thread_name.hpp"
#include "platform/unicode_text.hpp"
#include "telemetry/crash.hpp"

#ifndef NV_TELEMETRY_ENDPOINT
#define NV_TELEMETRY_ENDPOINT "https://www.google-analytics.com/mp/collect"
#endif
#ifndef NV_TELEMETRY_MEASUREMENT_ID
#define NV_TELEMETRY_MEASUREMENT_ID "G-NV00000000"
#endif
#ifndef NV_TELEMETRY_API_SECRET
#define NV_TELEMETRY_API_SECRET "nvdeploymentsecret0000"
#endif

namespace nv::telemetry {

namespace {

constexpr double never = -1e9;
constexpr double max_tick_seconds = 5.0;
constexpr double activity_window_seconds = 60.0;
constexpr double final_flush_wait_seconds = 0.6;
constexpr auto worker_join_wait = std::chrono::milliseconds(200);
constexpr auto worker_join_poll = std::chrono::milliseconds(5);
constexpr std::size_t max_feature_events = 100;
constexpr std::size_t final_event_room = 50;
// A preferences file this large is not one the editor wrote.
constexpr std::size_t max_preferences_bytes = 16u << 20;

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  std::string text(value);
  return is_valid_utf8(text) ? text : std::string();
}

std::string lowered_trimmed(std::string_view text) {
  std::string out(trim_unicode_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Percent-encodes everything but the unreserved characters of a URL.
std::string query_value(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 0xF];
    }
  }
  return out;
}

std::string panel_of(std::string_view feature) {
  return std::string(feature.substr(0, feature.find('.')));
}

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::weak_ptr<Telemetry>& registered() {
  static std::weak_ptr<Telemetry> weak;
  return weak;
}

void recompute_enabled(TelemetryShared& s) {
  s.enabled.store(s.disabled_reason.load() == 0 && s.preference_allowed.load());
}

// The entries of a count map, largest count first, equal counts in map order;
// the map is left empty.
template <typename Map>
auto ordered_by_count(Map& counts, auto count_of) {
  using Entry = std::pair<typename Map::key_type, typename Map::mapped_type>;
  std::vector<Entry> entries;
  for (auto& [key, value] : counts) entries.emplace_back(key, value);
  counts.clear();
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    return count_of(a.second) > count_of(b.second);
  });
  return entries;
}

}  // namespace

DeploymentSettings deployment_settings() {
  DeploymentSettings d{NV_TELEMETRY_ENDPOINT, NV_TELEMETRY_MEASUREMENT_ID, NV_TELEMETRY_API_SECRET};
  if (auto id = environment_text(measurement_id_variable); !id.empty()) d.measurement_id = id;
  if (auto secret = environment_text(api_secret_variable); !secret.empty()) d.api_secret = secret;
  return d;
}

TelemetryConfig make_telemetry_config(const std::filesystem::path& data_folder,
                                      std::optional<std::filesystem::path> preferences_path,
                                      std::string_view version, std::string_view host_kind,
                                      const std::vector<std::string>& allowed_names) {
  TelemetryConfig c;
  c.data_folder = data_folder;
  c.preferences_path = std::move(preferences_path);
  c.version = std::string(version);
  c.host_kind =
      (host_kind == "vst3" || host_kind == "clap") ? std::string(host_kind) : "standalone";
  for (const auto& name : allowed_names) {
    std::string filtered = sanitize_event_text(name);
    if (!filtered.empty()) c.allowed_names.emplace(name, std::move(filtered));
  }
  c.switch_text = environment_text(switch_variable);
  c.endpoint_override = environment_text(endpoint_variable);
  c.development_build = std::getenv(development_variable) != nullptr;
  c.deployment = deployment_settings();
  return c;
}

int parse_telemetry_switch(std::string_view switch_text, bool development_build) {
  const std::string s = lowered_trimmed(switch_text);
  if (s == "0" || s == "no" || s == "off" || s == "false") return 1;
  if (s == "1" || s == "on" || s == "yes" || s == "true" || s == "debug") return 0;
  return development_build ? 2 : 0;
}

bool usage_statistics_allowed(const std::optional<std::filesystem::path>& path) {
  if (!path) return true;
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return true;  // no preferences yet
  // From here on the file exists: only a readable object whose member is
  // absent or the boolean true leaves usage statistics on.
  const auto text = read_small_file(*path, max_preferences_bytes + 1);
  if (!text || text->size() > max_preferences_bytes) return false;
  const auto value = json::parse(*text);
  if (!value || !value->is_object()) return false;
  const auto it = value->find("send_usage_statistics");
  if (it == value->end()) return true;
  return it->is_boolean() && it->get<bool>();
}

std::filesystem::path preferences_path() {
  if (auto prefs = env_nonempty("NORVANE_VANTONE_PREFS")) return *prefs;
  return roaming_data_folder() / "Norvane - Vantone" / "preferences.json";
}

double process_clock() {
  static const auto origin = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
}

void WorkerSignal::set() {
  {
    std::lock_guard lock(mutex);
    flag = true;
  }
  changed.notify_all();
}

void WorkerSignal::clear() {
  std::lock_guard lock(mutex);
  flag = false;
}

bool wait_for_signal(WorkerSignal& signal, double seconds) {
  std::unique_lock lock(signal.mutex);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(seconds);
  while (!signal.flag) {
    const auto passed = std::chrono::steady_clock::now() - start;
    if (passed >= limit) break;
    signal.changed.wait_for(lock, limit - passed);
  }
  const bool was_set = signal.flag;
  signal.flag = false;
  return was_set;
}

std::string reportable_feature(const TelemetryConfig& config, std::string_view name) {
  const auto it = config.allowed_names.find(name);
  return it == config.allowed_names.end() ? std::string("other") : it->second;
}

std::string reportable_category(std::string_view category) {
  for (auto known : known_categories) {
    if (known == category) return std::string(category);
  }
  return "other";
}

Breadcrumbs reportable_breadcrumbs(const TelemetryConfig& config, const Breadcrumbs& read) {
  Breadcrumbs b;
  const bool feature_known =
      read.last_feature == "other" ||
      std::any_of(config.allowed_names.begin(), config.allowed_names.end(),
                  [&](const auto& entry) { return entry.second == read.last_feature; });
  if (feature_known) b.last_feature = read.last_feature;
  if (reportable_category(read.last_category) == read.last_category)
    b.last_category = read.last_category;
  const bool panel_known =
      read.last_panel == "other" ||
      std::any_of(config.allowed_names.begin(), config.allowed_names.end(),
                  [&](const auto& entry) { return panel_of(entry.second) == read.last_panel; });
  if (panel_known && !read.last_panel.empty()) b.last_panel = read.last_panel;
  return b;
}

Telemetry::Telemetry(std::shared_ptr<TelemetryShared> shared, std::optional<std::thread> worker)
    : shared_(std::move(shared)), worker_(std::move(worker)) {}

bool Telemetry::has_worker() {
  std::lock_guard lock(worker_mutex_);
  return worker_.has_value();
}

void shutdown_telemetry(Telemetry& telemetry) {
  TelemetryShared& s = *telemetry.shared_;
  {
    std::lock_guard lock(s.state_mutex);
    if (s.state.shutdown_started) return;
    s.state.shutdown_started = true;
  }
  set_crash_target(std::nullopt);
  std::optional<std::thread> worker;
  {
    std::lock_guard lock(telemetry.worker_mutex_);
    worker = std::exchange(telemetry.worker_, std::nullopt);
  }
  if (!worker) return;
  if (s.enabled.load()) {
    const double now = process_clock();
    bool report = false;
    {
      std::lock_guard lock(s.state_mutex);
      account_time_locked(s, now);
      report = s.state.editor_ever_opened || s.state.payloads_made >= 1 ||
               now - s.state.start_time >= s.config.min_interval_seconds;
    }
    if (report) {
      prepare_identity(s);
      const auto bodies = take_report_batch(s, true, now);
      append_lines(own_spool_path(s.folder), bodies);
      s.flush_done.clear();
      s.final_flush_requested.store(true);
      s.wake.set();
      (void)wait_for_signal(s.flush_done, final_flush_wait_seconds);
    }
  }
  s.stop_requested.store(true);
  s.wake.set();
  const auto begin = std::chrono::steady_clock::now();
  while (!s.worker_finished.load() && std::chrono::steady_clock::now() - begin < worker_join_wait) {
    std::this_thread::sleep_for(worker_join_poll);
  }
  if (!s.worker_finished.load() && s.transport.sender) {
    // Still sending: the send is ended (what it carried stays in the spool
    // for a later run), so the worker returns at once and is joined.
    s.transport.sender->cancel();
  }
  worker->join();
}

Telemetry::~Telemetry() {
  shutdown_telemetry(*this);
}

std::shared_ptr<TelemetryShared> make_telemetry_shared(TelemetryConfig config,
                                                       std::shared_ptr<PayloadSender> sender) {
  auto s = std::make_shared<TelemetryShared>();
  s->disabled_reason.store(parse_telemetry_switch(config.switch_text, config.development_build));
  s->preference_allowed.store(usage_statistics_allowed(config.preferences_path));
  const bool debug = lowered_trimmed(config.switch_text) == "debug";
  const std::string endpoint =
      config.endpoint_override.empty() ? config.deployment.endpoint : config.endpoint_override;
  s->folder = config.data_folder / "telemetry";
  s->transport = ReportTransport{
      endpoint + "?measurement_id=" + query_value(config.deployment.measurement_id) +
          "&api_secret=" + query_value(config.deployment.api_secret),
      s->folder, debug, std::move(sender)};
  const double start = process_clock();
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  auto& st = s->state;
  st.context = PayloadContext{"", config.version, config.host_kind, wall < 0 ? 0 : wall, debug};
  st.app_open = AppOpenInfo{"other", config.host_kind, "d0"};
  st.last_tick = start;
  st.start_time = start;
  st.last_batch = start;
  s->config = std::move(config);
  recompute_enabled(*s);
  return s;
}

namespace {

std::thread start_worker_thread(std::shared_ptr<TelemetryShared> s) {
  return std::thread(run_telemetry_worker, std::move(s));
}

std::atomic<TelemetryThreadStart> thread_start{&start_worker_thread};

}  // namespace

TelemetryThreadStart set_telemetry_thread_start(TelemetryThreadStart start) {
  return thread_start.exchange(start != nullptr ? start : &start_worker_thread);
}

TelemetryHandle new_telemetry(TelemetryConfig config, std::shared_ptr<PayloadSender> sender) {
  auto s = make_telemetry_shared(std::move(config), std::move(sender));
  configure_crash_hook(*s);
  std::optional<std::thread> worker;
  if (s->disabled_reason.load() == 0) {
    try {
      worker.emplace(thread_start.load()(s));
    } catch (const std::system_error& e) {
      // The program goes on without usage statistics.
      std::fprintf(stderr, "norvane-vantone: usage statistics are off: telemetry thread: %s\n",
                   e.what());
      s->disabled_reason.store(kNoTelemetryThread);
      recompute_enabled(*s);
    }
  }
  return std::make_shared<Telemetry>(std::move(s), std::move(worker));
}

TelemetryHandle start_telemetry(const std::filesystem::path& data_folder,
                                std::optional<std::filesystem::path> preferences,
                                std::string_view version, std::string_view host_kind,
                                const std::vector<std::string>& allowed_names) {
  auto config =
      make_telemetry_config(data_folder, std::move(preferences), version, host_kind, allowed_names);
  std::lock_guard lock(registry_mutex());
  if (auto live = registered().lock()) return live;
  install_failure_hook();
  auto handle = new_telemetry(std::move(config), std::make_shared<CurlSender>());
  registered() = handle;
  return handle;
}

std::optional<TelemetryHandle> current_telemetry() {
  std::lock_guard lock(registry_mutex());
  if (auto live = registered().lock()) return live;
  return std::nullopt;
}

void record_feature_use_at(TelemetryShared& s, std::string_view name, double now) {
  if (!s.enabled.load(std::memory_order_relaxed)) return;
  const auto allowed = s.config.allowed_names.find(name);
  const std::string_view feature = allowed == s.config.allowed_names.end()
                                       ? std::string_view("other")
                                       : std::string_view(allowed->second);
  std::lock_guard lock(s.state_mutex);
  auto& st = s.state;
  st.last_user_activity = now;
  auto last = st.debounce.find(feature);
  bool counted = true;
  if (last == st.debounce.end()) {
    st.debounce.emplace(std::string(feature), now);
  } else {
    counted = now - last->second >= s.config.debounce_seconds;
    last->second = now;
  }
  if (!counted) return;
  const std::pair<std::string_view, std::string_view> key{"command", feature};
  auto entry = st.feature_counts.find(key);
  if (entry == st.feature_counts.end()) {
    entry = st.feature_counts.emplace(FeatureKey{"command", std::string(feature)}, FeatureCounts{})
                .first;
  }
  ++entry->second.uses;
  st.pending_breadcrumbs = Breadcrumbs{std::string(feature), "command", panel_of(feature)};
  write_breadcrumbs_throttled(s, now);
}

void record_feature_use_in_at(TelemetryShared& s, std::string_view category,
                              std::string_view feature, double now) {
  if (!s.enabled.load(std::memory_order_relaxed)) return;
  if (sanitize_event_text(category).empty() || sanitize_event_text(feature).empty()) return;
  const std::string c = reportable_category(category);
  const std::string f = reportable_feature(s.config, feature);
  std::lock_guard lock(s.state_mutex);
  ++s.state.feature_counts[FeatureKey{c, f}].uses;
  s.state.pending_breadcrumbs = Breadcrumbs{f, c, panel_of(f)};
  write_breadcrumbs_throttled(s, now);
}

void record_feature_use(const TelemetryHandle& t, std::string_view name) {
  record_feature_use_at(*t->shared(), name, process_clock());
}

void record_feature_use_in(const TelemetryHandle& t, std::string_view category,
                           std::string_view feature) {
  record_feature_use_in_at(*t->shared(), category, feature, process_clock());
}

void record_feature_error(const TelemetryHandle& t, std::string_view name, FeatureErrorKind kind) {
  record_feature_error_in(t, "command", allowed_feature_name(t, name), kind);
}

void record_feature_error_in(const TelemetryHandle& t, std::string_view category,
                             std::string_view feature, FeatureErrorKind kind) {
  TelemetryShared& s = *t->shared();
  if (!s.enabled.load()) return;
  if (sanitize_event_text(category).empty() || sanitize_event_text(feature).empty()) return;
  // The feature passes as an allowed name or as the filtered form of one
  // (what allowed_feature_name gives), never as free text.
  const std::string c = reportable_category(category);
  std::string f = reportable_feature(s.config, feature);
  if (f == "other") {
    const bool filtered_form =
        std::any_of(s.config.allowed_names.begin(), s.config.allowed_names.end(),
                    [&](const auto& entry) { return entry.second == feature; });
    if (filtered_form) f = std::string(feature);
  }
  std::lock_guard lock(s.state_mutex);
  auto& counts = s.state.feature_counts[FeatureKey{c, f}];
  ++counts.errors;
  counts.uses = std::max(counts.uses, counts.errors);
  ++s.state.error_counts[ErrorKey{c, f, kind}];
}

std::string allowed_feature_name(const TelemetryHandle& t, std::string_view name) {
  return reportable_feature(t->shared()->config, name);
}

void telemetry_editor_opened(const TelemetryHandle& t) {
  TelemetryShared& s = *t->shared();
  s.open_editors.fetch_add(1);
  std::lock_guard lock(s.state_mutex);
  s.state.editor_ever_opened = true;
}

void telemetry_editor_closed(const TelemetryHandle& t) {
  auto& count = t->shared()->open_editors;
  int n = count.load();
  while (!count.compare_exchange_weak(n, n >= 2 ? n - 1 : 0)) {
  }
}

void telemetry_instance_opened(const TelemetryHandle& t, std::string_view host_display_name) {
  TelemetryShared& s = *t->shared();
  std::lock_guard lock(s.state_mutex);
  if (s.state.live_instances++ == 0 && s.state.app_open_pending) {
    // Only the names of the host table go out; any other text is "other".
    s.state.app_open.host_display_name =
        is_host_display_name(host_display_name) ? std::string(host_display_name) : "other";
  }
}

void telemetry_instance_closed(const TelemetryHandle& t) {
  TelemetryShared& s = *t->shared();
  std::lock_guard lock(s.state_mutex);
  s.state.live_instances = s.state.live_instances >= 2 ? s.state.live_instances - 1 : 0;
}

void note_user_activity(const TelemetryHandle& t) {
  TelemetryShared& s = *t->shared();
  if (!s.enabled.load()) return;
  const double now = process_clock();
  std::lock_guard lock(s.state_mutex);
  s.state.last_user_activity = now;
}

void set_usage_statistics_enabled(const TelemetryHandle& t, bool on) {
  TelemetryShared& s = *t->shared();
  s.preference_allowed.store(on);
  if (!on) {
    std::lock_guard lock(s.state_mutex);
    s.state.feature_counts.clear();
    s.state.error_counts.clear();
    s.state.pending_breadcrumbs.reset();
    s.state.engagement_seconds = 0;
  }
  recompute_enabled(s);
  configure_crash_hook(s);
  s.wake.set();
}

void prepare_identity(TelemetryShared& s) {
  std::lock_guard identity(s.identity_mutex);
  {
    std::lock_guard lock(s.state_mutex);
    if (s.state.identity_prepared) return;
  }
  std::string client_id = load_or_create_client_id(s.folder);
  const std::string_view age = install_age_of(s.folder);
  auto crash = read_crash_marker(s.folder);
  if (crash) crash->breadcrumbs = reportable_breadcrumbs(s.config, crash->breadcrumbs);
  std::lock_guard lock(s.state_mutex);
  s.state.context.client_id = std::move(client_id);
  s.state.app_open.install_age = std::string(age);
  s.state.crash = std::move(crash);
  s.state.identity_prepared = true;
}

std::vector<std::string> take_report_batch(TelemetryShared& s, bool final, double now) {
  std::lock_guard lock(s.state_mutex);
  if (!s.enabled.load()) return {};
  auto& st = s.state;
  std::vector<UsageEvent> fixed;
  if (st.app_open_pending) {
    fixed.push_back(make_app_open_event(st.app_open));
    st.app_open_pending = false;
  }
  if (st.crash) {
    fixed.push_back(make_app_crash_event(*st.crash));
    st.crash.reset();
  }
  fixed.push_back(make_heartbeat_event(rounded_count(st.engagement_seconds * 1000.0)));
  st.engagement_seconds = 0;
  std::size_t room = 0;
  if (final) {
    fixed.push_back(make_app_close_event(rounded_count(std::max(0.0, now - st.start_time)),
                                         rounded_count(st.active_seconds)));
    room = final_event_room;
  } else {
    room = max_events_per_body > fixed.size() ? max_events_per_body - fixed.size() : 0;
  }

  auto features =
      ordered_by_count(st.feature_counts, [](const FeatureCounts& c) { return c.uses; });
  const std::size_t feature_events = std::min({room, max_feature_events, features.size()});
  std::vector<UsageEvent> events = std::move(fixed);
  for (std::size_t i = 0; i < feature_events; ++i) {
    const auto& [key, counts] = features[i];
    events.push_back(make_feature_event(key.first, key.second, counts.uses, counts.errors));
  }
  auto errors = ordered_by_count(st.error_counts, [](std::uint64_t c) { return c; });
  const std::size_t error_room = room > feature_events ? room - feature_events : 0;
  const std::size_t error_events = std::min(error_room, errors.size());
  for (std::size_t i = 0; i < error_events; ++i) {
    const auto& [key, count] = errors[i];
    events.push_back(
        make_feature_error_event(std::get<0>(key), std::get<1>(key), std::get<2>(key), count));
  }
  if (!final) {
    for (std::size_t i = feature_events; i < features.size(); ++i) {
      auto& c = st.feature_counts[features[i].first];
      c.uses += features[i].second.uses;
      c.errors += features[i].second.errors;
    }
    for (std::size_t i = error_events; i < errors.size(); ++i) {
      st.error_counts[errors[i].first] += errors[i].second;
    }
  }
  auto bodies = build_payload_bodies(st.context, std::move(events), wall_clock_micros());
  const std::uint64_t allowed =
      s.config.max_payloads > st.payloads_made ? s.config.max_payloads - st.payloads_made : 0;
  if (bodies.size() > allowed) bodies.resize(static_cast<std::size_t>(allowed));
  st.payloads_made += bodies.size();
  st.last_batch = now;
  return bodies;
}

void account_time_locked(TelemetryShared& s, double now) {
  auto& st = s.state;
  double elapsed = now - st.last_tick;
  st.last_tick = now;
  if (s.open_editors.load() < 1) return;
  elapsed = std::clamp(elapsed, 0.0, max_tick_seconds);
  if (now - st.last_user_activity < activity_window_seconds) {
    st.active_seconds += elapsed;
    st.engagement_seconds += elapsed;
  }
}

bool report_due_locked(const TelemetryShared& s, double now) {
  const auto& st = s.state;
  if (st.payloads_made >= s.config.max_payloads) return false;
  if (st.app_open_pending) return now - st.start_time >= s.config.min_interval_seconds;
  return now - st.last_batch >= s.config.periodic_interval_seconds &&
         (st.engagement_seconds >= 1.0 || !st.feature_counts.empty());
}

void worker_tick(TelemetryShared& s) {
  if (s.final_flush_requested.exchange(false)) {
    send_spool_file(s.transport, own_spool_path(s.folder));
    s.flush_done.set();
    return;
  }
  if (!s.enabled.load()) return;
  if (!s.orphan_spools_handled.exchange(true)) send_orphan_spools(s.transport);
  const double now = process_clock();
  bool due = false;
  {
    std::lock_guard lock(s.state_mutex);
    account_time_locked(s, now);
    write_breadcrumbs_throttled(s, now);
    due = report_due_locked(s, now);
  }
  if (!due) return;
  prepare_identity(s);
  for (const auto& body : take_report_batch(s, false, now)) deliver_or_spool(s.transport, body);
}

void run_telemetry_worker(std::shared_ptr<TelemetryShared> s) {
  set_current_thread_name("norvane-vantone-telemetry");
  while (!s->stop_requested.load()) {
    (void)wait_for_signal(s->wake, 1.0);
    if (s->stop_requested.load()) break;
    worker_tick(*s);
  }
  s->worker_finished.store(true);
}

}  // namespace nv::telemetry
