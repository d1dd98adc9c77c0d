#pragma once
// The fake cloud service: one account (lookup, sign-in with a session cookie,
// session check and sign-out by bearer token) and the minutes jobs (create,
// chunks kept by index, complete with a transcript naming the assembled
// audio's size and SHA-256, delete), plus PUT /bench/sink that drops its body.
// Scripted faults answer in place of the service; every request is logged.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "fakes/fake_server.hpp"

namespace dz::fakes {

struct CloudAccount {
  std::string identifier;
  std::string password;
  std::string home_region;
  Json user = Json::object();
};

struct CloudFault {
  std::string method;  // "" or "*" matches any
  std::string path;    // segments; "*" matches one segment
  int times = -1;      // uses left; negative for ever
  int status = 500;
  std::string reason;  // "" for the standard phrase
  Headers headers;
  std::string body;
  int delay_ms = 0;
  std::optional<size_t> truncate;  // send this many body bytes of a full length, then close
  bool close_without_answer = false;
  bool hold_open = false;  // after the (truncated) body, keep the connection until the client leaves
};

// {identifier, password, homeRegion, user}
Result<CloudAccount> read_cloud_account(const Json& value);
// [{method, path, times, status, reason, headers, body, delayMs, truncate, closeWithoutAnswer, holdOpen}, ...]
Result<std::vector<CloudFault>> read_cloud_faults(const Json& value);

class CloudService {
 public:
  explicit CloudService(CloudAccount account, std::vector<CloudFault> faults = {}, std::string log_path = {});
  void handle(const FakeRequest& request, FakeConnection& connection);

  void add_fault(CloudFault fault);
  // The minutes a completed job answers with ({"segments": [...], "summary": {...}}), as a
  // service that transcribed a real meeting would; without them, a segment describing the audio.
  void set_minutes(Json minutes);
  // What tests look at.
  std::vector<Json> requests();  // {"method", "target", "headers"} in order
  std::vector<std::string> deleted_jobs();
  std::vector<std::string> live_tokens();

 private:
  std::optional<CloudFault> take_fault(const FakeRequest& request);
  void log(const FakeRequest& request);

  std::mutex mutex_;
  CloudAccount account_;
  std::vector<CloudFault> faults_;
  std::string log_path_;
  std::vector<Json> requests_;
  std::set<std::string> tokens_;
  int next_token_ = 1;
  int next_job_ = 1;
  std::map<std::string, Json> jobs_;
  std::map<std::string, std::map<uint64_t, std::string>> chunks_;
  std::vector<std::string> deleted_;
  std::optional<Json> minutes_;
};

}  // namespace dz::fakes
