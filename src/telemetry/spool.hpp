#pragma once
// Delivery of report bodies: the curl sender, the spool file of bodies that
// could not be sent yet, and the take-over of spool files that ended
// processes left in the telemetry folder.
//
// Only the worker thread sends; the worker and the handle's shutdown append
// whole lines to the own spool file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace nv::telemetry {

class PayloadSender {
 public:
  virtual ~PayloadSender() = default;
  // Posts `body` to `url`; the error text is for tests and never shown.
  virtual std::expected<void, std::string> send_payload(std::string_view url,
                                                        std::string_view body) = 0;
  // Posts each body in order; one flag per body, true when it was delivered.
  virtual std::vector<bool> send_payloads(std::string_view url,
                                          std::span<const std::string> bodies);
  // Ends a send in flight promptly (it fails) and makes every later send fail
  // at once; the shutdown calls it so that it can join the worker. Thread-safe.
  virtual void cancel() {}
};

// Posts with the system's curl. The request URL carries the API secret, so
// it never appears on curl's command line (which every user of the machine
// can read): curl reads it, with the body, from a configuration handed on
// its standard input. The user's .curlrc is not read (it could turn off
// certificate checks) and only https is spoken.
class CurlSender final : public PayloadSender {
 public:
  // The system's curl (/usr/bin/curl, else /bin/curl, else /usr/local/bin/curl).
  CurlSender();
  explicit CurlSender(std::filesystem::path program, int time_limit_seconds = 10);
  std::expected<void, std::string> send_payload(std::string_view url,
                                                std::string_view body) override;
  // One curl run for up to `bodies_per_run` bodies, over one connection:
  // spooled lines go out in a fraction of the time one run each would take.
  std::vector<bool> send_payloads(std::string_view url,
                                  std::span<const std::string> bodies) override;
  // Kills the running curl's process group.
  void cancel() override { cancel_.cancel(); }
  const std::filesystem::path& program() const { return program_; }
  // The command line curl gets (without the program).
  std::vector<std::string> arguments() const;
  // The configuration text curl reads on its standard input: one request per
  // body, each with every option of the command line that applies to one
  // request (curl starts every request after "next" afresh), its status code
  // written to standard output.
  std::string configuration(std::string_view url, std::span<const std::string> bodies) const;

  static constexpr std::size_t bodies_per_run = 25;

 private:
  std::filesystem::path program_;
  int time_limit_seconds_ = 10;
  RunCancel cancel_;
};

struct ReportTransport {
  std::string url;  // endpoint with its query (which holds the API secret)
  std::filesystem::path folder;
  bool debug = false;
  std::shared_ptr<PayloadSender> sender;
};

inline constexpr std::size_t max_spool_lines = 200;
inline constexpr std::int64_t spool_line_lifetime_micros = 259200000000;  // 3 days
// Only this much of a spool file's end is read: 200 bodies never come near it.
inline constexpr std::size_t max_spool_read_bytes = 16u << 20;
// A longer line is not a body this program wrote.
inline constexpr std::size_t max_spool_line_bytes = 1u << 20;

bool deliver_line(const ReportTransport& transport, std::string_view line);
bool deliver_or_spool(const ReportTransport& transport, std::string_view line);
std::filesystem::path own_spool_path(const std::filesystem::path& folder);
void append_lines(const std::filesystem::path& path, std::span<const std::string> lines);
void send_spool_file(const ReportTransport& transport, const std::filesystem::path& path);
void send_orphan_spools(const ReportTransport& transport);

std::vector<std::filesystem::path> claim_orphan_spools(
    const std::filesystem::path& folder, std::uint32_t own_pid,
    const std::function<bool(std::uint32_t)>& alive);
std::vector<std::string> read_spool_lines(const std::filesystem::path& path);
std::vector<std::string> filter_spool_lines(std::vector<std::string> lines,
                                            std::int64_t now_micros);
std::int64_t line_timestamp_micros(std::string_view line);
// Whether a spool line has the form of a report body: ASCII, a JSON object
// with exactly the members of a body and at most 25 events, each a name and
// an object of text or integer parameters.
bool is_report_body(std::string_view line);
void rewrite_spool_file(const std::filesystem::path& path, std::span<const std::string> lines);
std::optional<std::uint32_t> parse_pid_after_prefix(std::string_view name, std::string_view prefix);

}  // namespace nv::telemetry
