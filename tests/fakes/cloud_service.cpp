/*
 * Answers HTTP requests from in-memory state guarded by one mutex. Each request is logged, then
 * offered to the scripted faults, and reaches the account and job routes only when no fault
 * matches. Signing in adds a token to the set that the session, sign-out and job routes check, so
 * a client must sign in before it uses jobs. A job gathers chunks by index, and completing it
 * hashes them in index order so a test can compare what arrived with what was sent. The lock is
 * released before an answer is written, so a slow or held connection does not block other requests
 * or the test's own queries.
 */
#include "fakes/cloud_service.hpp"

#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <openssl/evp.h>
#include <thread>

namespace dz::fakes {
namespace {

// Starts at index 1 to skip the leading slash, which is assumed and not checked. "/a/b" gives
// {"a", "b"}, while "/a/" gives {"a", ""}, so a trailing slash changes the segment count.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool path_matches(const std::string& pattern, const std::string& path) {
  auto want = segments(pattern), got = segments(path);
  if (want.size() != got.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != "*" && want[i] != got[i]) return false;
  }
  return true;
}

// Compares names without regard to case and returns a copy of the first match. The sizes are
// compared first because std::equal reads as many characters of name as key has.
std::optional<std::string> header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return value;
  }
  return std::nullopt;
}

// Gives 64 lowercase hex digits, two for each of the 32 digest bytes.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Extra headers go in as a list, so a name may repeat; signing in relies on this to send two
// Set-Cookie headers. The length is taken from the serialized text, in bytes, so non-ASCII
// messages are counted correctly.
void answer_json(FakeConnection& connection, int status, std::string_view reason, const Json& body,
                 const Headers& extra = {}) {
  const std::string text = body.dump();
  Headers headers = extra;
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Content-Length", std::to_string(text.size()));
  connection.write(response_head(status, reason, headers) + text);
}

void answer_empty(FakeConnection& connection, int status, std::string_view reason) {
  connection.write(response_head(status, reason, {{"Content-Length", "0"}}));
}

// Fields the client left out become "". The request must be an object, because value() throws on
// other types; the create route checks this before it stores the body, and completing a job reuses
// the stored body.
Json job_json(const std::string& id, const Json& request, std::string status) {
  Json job = Json::object();
  job["id"] = id;
  job["title"] = request.value("title", "");
  job["status"] = std::move(status);
  job["source"] = request.value("source", "");
  job["scene"] = request.value("scene", "");
  job["mode"] = request.value("mode", "");
  return job;
}

}  // namespace

// Identifier and password are required: at() throws when one is missing and the catch turns that
// into an error. The region and user may be left out.
Result<CloudAccount> read_cloud_account(const Json& value) {
  if (!value.is_object()) return Err("account: not an object");
  CloudAccount account;
  try {
    account.identifier = value.at("identifier").get<std::string>();
    account.password = value.at("password").get<std::string>();
    account.home_region = value.value("homeRegion", "");
    if (auto it = value.find("user"); it != value.end()) account.user = *it;
  } catch (const std::exception& error) {
    return Err(fmt::format("account: {}", error.what()));
  }
  return account;
}

// One bad entry rejects the whole list. An entry without "times" stays active for ever, and one
// without "status" answers 500.
Result<std::vector<CloudFault>> read_cloud_faults(const Json& value) {
  if (!value.is_array()) return Err("faults: not an array");
  std::vector<CloudFault> faults;
  try {
    for (const auto& item : value) {
      CloudFault fault;
      fault.method = item.value("method", "");
      fault.path = item.value("path", "");
      fault.times = item.value("times", -1);
      fault.status = item.value("status", 500);
      fault.reason = item.value("reason", "");
      // Headers may be an object or an array of [name, value] pairs; the pairs allow the same name
      // more than once.
      if (auto it = item.find("headers"); it != item.end()) {
        if (it->is_object()) {
          for (const auto& [name, text] : it->items()) fault.headers.emplace_back(name, text.get<std::string>());
        } else {
          for (const auto& pair : *it) fault.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        }
      }
      // A string is sent as it stands, without quotes; any other JSON value is sent as its
      // serialized text.
      if (auto it = item.find("body"); it != item.end()) {
        fault.body = it->is_string() ? it->get<std::string>() : it->dump();
      }
      fault.delay_ms = item.value("delayMs", 0);
      // Zero differs from absent here: 0 sends the headers and no body bytes, while null or a
      // missing key sends the whole body.
      if (auto it = item.find("truncate"); it != item.end() && !it->is_null()) fault.truncate = it->get<size_t>();
      fault.close_without_answer = item.value("closeWithoutAnswer", false);
      fault.hold_open = item.value("holdOpen", false);
      faults.push_back(std::move(fault));
    }
  } catch (const std::exception& error) {
    return Err(fmt::format("faults: {}", error.what()));
  }
  return faults;
}

CloudService::CloudService(CloudAccount account, std::vector<CloudFault> faults, std::string log_path)
    : account_(std::move(account)), faults_(std::move(faults)), log_path_(std::move(log_path)) {}

void CloudService::add_fault(CloudFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

// Returns a copy taken under the lock, so the caller can inspect it while further requests are
// being logged.
std::vector<Json> CloudService::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> CloudService::deleted_jobs() {
  std::lock_guard lock(mutex_);
  return deleted_;
}

std::vector<std::string> CloudService::live_tokens() {
  std::lock_guard lock(mutex_);
  return {tokens_.begin(), tokens_.end()};
}

// The caller must hold mutex_. The request body is not recorded, only the method, target and
// headers.
void CloudService::log(const FakeRequest& request) {
  Json line = Json::object();
  line["method"] = request.method;
  line["target"] = request.target;
  Json headers = Json::array();
  for (const auto& [name, value] : request.headers) headers.push_back(Json::array({name, value}));
  line["headers"] = std::move(headers);
  requests_.push_back(line);
  if (!log_path_.empty()) {
    std::ofstream out(log_path_, std::ios::app | std::ios::binary);
    // Header bytes that are not valid UTF-8 would make a strict dump throw; they are replaced
    // instead. The file is reopened for each request, so each line is written out when the stream
    // closes.
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }
}

// The caller must hold mutex_, as the use counts change here. The first match in list order wins,
// and a used-up fault stays in the list but is skipped. The result is a copy, which handle() can
// use after unlocking.
std::optional<CloudFault> CloudService::take_fault(const FakeRequest& request) {
  for (auto& fault : faults_) {
    if (fault.times == 0) continue;
    if (!fault.method.empty() && fault.method != "*" && fault.method != request.method) continue;
    if (!path_matches(fault.path, request.path)) continue;
    // With times = 2 the count goes 2, 1, 0 and the third request reaches the next matching fault
    // or the real route. Negative counts are left alone and so never run out.
    if (fault.times > 0) --fault.times;
    return fault;
  }
  return std::nullopt;
}

// Affects jobs completed after this call, including those already created.
void CloudService::set_minutes(Json minutes) {
  std::lock_guard lock(mutex_);
  minutes_ = std::move(minutes);
}

void CloudService::handle(const FakeRequest& request, FakeConnection& connection) {
  std::unique_lock lock(mutex_);
  log(request);
  // Faults come before the token check, so a fault on a protected path answers clients that are
  // not signed in too.
  if (auto fault = take_fault(request)) {
    lock.unlock();
    // The delay comes before the check for closing, so a fault with both waits first and then
    // returns without writing anything.
    if (fault->delay_ms > 0 && !connection.hold(std::chrono::milliseconds(fault->delay_ms))) return;
    if (fault->close_without_answer) return;
    const std::string reason = fault->reason.empty() ? std::string("Fault") : fault->reason;
    Headers headers = fault->headers;
    // The length is that of the full body, taken before truncation. A 10-byte body with truncate 4
    // declares 10 bytes and sends 4, which the client sees as a broken transfer.
    headers.emplace_back("Content-Length", std::to_string(fault->body.size()));
    std::string body = fault->body;
    if (fault->truncate && *fault->truncate < body.size()) body.resize(*fault->truncate);
    connection.write(response_head(fault->status, reason, headers) + body);
    if (fault->hold_open) connection.hold(std::chrono::milliseconds(-1));
    return;
  }

  const auto parts = segments(request.path);
  // Only the Authorization header is read, not the cookie: a client has to take the token from the
  // cookie and send it as a bearer token. The 7 is the length of "Bearer ".
  auto bearer = [&]() -> std::optional<std::string> {
    auto value = header(request.headers, "Authorization");
    if (!value || !value->starts_with("Bearer ")) return std::nullopt;
    return value->substr(7);
  };
  // Reads tokens_, so it must be called before the lock is released.
  auto live = [&]() {
    auto token = bearer();
    return token && tokens_.contains(*token);
  };

  if (request.method == "PUT" && request.path == "/bench/sink") {
    lock.unlock();
    answer_empty(connection, 204, "No Content");
    return;
  }
  if (request.method == "GET" && request.path == "/api/auth/account-lookup") {
    // The one identifier of the fake, form-encoded as a client sends it.
    std::string query = request.target.substr(request.target.find('?') + 1);
    std::string identifier;
    // Everything after "identifier=" is taken as the identifier, so it has to be the only query
    // parameter.
    if (query.starts_with("identifier=")) {
      const std::string encoded = query.substr(11);
      for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '+') identifier += ' ';
        else if (encoded[i] == '%' && i + 2 < encoded.size()) {
          // "a%40b" becomes "a@b": "40" is read as hexadecimal 64, then i skips both digits. A '%'
          // with fewer than two characters after it is kept as it is.
          identifier += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else identifier += encoded[i];
      }
    }
    lock.unlock();
    // account_ does not change after construction, so it can be read without the lock.
    if (identifier == account_.identifier) answer_json(connection, 200, "OK", Json{{"home_region", account_.home_region}});
    else answer_json(connection, 404, "Not Found", Json{{"code", "USER_NOT_REGISTERED"}});
    return;
  }
  if (request.method == "POST" && request.path == "/api/auth/login") {
    // Parsing without exceptions makes malformed JSON a discarded value, which is not an object
    // and ends in the 401 below.
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_object() && body.value("identifier", "") == account_.identifier &&
        body.value("password", "") == account_.password) {
      // The counter keeps tokens distinct even when the same body is posted twice. Earlier tokens
      // stay valid after a new sign-in.
      const std::string token = fmt::format("tok-{}-{}", next_token_++, sha256_hex(request.body).substr(0, 16));
      tokens_.insert(token);
      lock.unlock();
      // The session cookie comes second, so a client that looks only at the first Set-Cookie
      // header misses it.
      answer_json(connection, 200, "OK", Json{{"user", account_.user}},
                  {{"Set-Cookie", "other=1; Path=/"},
                   {"Set-Cookie", fmt::format("varnel_session={}; Path=/; HttpOnly", token)}});
    } else {
      lock.unlock();
      answer_json(connection, 401, "Unauthorized", Json{{"error", "账号或密码错误"}});
    }
    return;
  }
  if (request.method == "GET" && request.path == "/api/session") {
    const bool ok = live();
    lock.unlock();
    if (ok) answer_json(connection, 200, "OK", Json{{"user", account_.user}});
    else answer_json(connection, 401, "Unauthorized", Json{{"error", "unauthorized"}});
    return;
  }
  if (request.method == "POST" && request.path == "/api/auth/logout") {
    if (!live()) {
      lock.unlock();
      answer_json(connection, 401, "Unauthorized", Json{{"error", "unauthorized"}});
      return;
    }
    // bearer() has a value here because live() has just found its token. Other sign-ins keep
    // theirs.
    tokens_.erase(*bearer());
    lock.unlock();
    answer_empty(connection, 204, "No Content");
    return;
  }
  // The token is checked before the job or the sub-path, so without one even an unknown job
  // answers 401, not 404.
  if (parts.size() >= 4 && parts[0] == "api" && parts[1] == "ai" && parts[2] == "minutes" && parts[3] == "jobs") {
    if (!live()) {
      lock.unlock();
      answer_json(connection, 401, "Unauthorized", Json{{"error", "unauthorized"}});
      return;
    }
    if (request.method == "POST" && parts.size() == 4) {
      Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object()) {
        lock.unlock();
        answer_json(connection, 400, "Bad Request", Json{{"error", "bad body"}});
        return;
      }
      const std::string id = fmt::format("job-{}", next_job_++);
      // The whole body is kept because completing the job builds its title, source, scene and mode
      // from it again.
      jobs_[id] = body;
      chunks_[id];
      Json job = job_json(id, body, "processing");
      lock.unlock();
      answer_json(connection, 200, "OK", Json{{"job", job}});
      return;
    }
    // A path without an id leaves this empty, which no job has, so it ends in the 404 below.
    const std::string id = parts.size() >= 5 ? parts[4] : "";
    auto job = jobs_.find(id);
    if (job == jobs_.end()) {
      lock.unlock();
      answer_json(connection, 404, "Not Found", Json{{"error", "no such job"}});
      return;
    }
    if (request.method == "PUT" && parts.size() == 7 && parts[5] == "chunks") {
      // Sending an index again replaces its bytes, so a retried upload is not counted twice. The
      // key is a number, which puts chunk 10 after chunk 2.
      chunks_[id][std::stoull(parts[6])] = request.body;
      lock.unlock();
      answer_json(connection, 200, "OK", Json{{"ok", true}});
      return;
    }
    if (request.method == "POST" && parts.size() == 6 && parts[5] == "complete") {
      // The assembled audio's size and digest, chunk by chunk in index order.
      uint64_t audio_size = 0;
      EVP_MD_CTX* digest = EVP_MD_CTX_new();
      EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
      // Arrival order does not matter. "ab" at index 0 and "c" at index 1 give 3 bytes and the
      // digest of "abc". A gap in the indexes is not reported; it shows only in the size and
      // digest.
      for (const auto& [index, bytes] : chunks_[id]) {
        EVP_DigestUpdate(digest, bytes.data(), bytes.size());
        audio_size += bytes.size();
      }
      unsigned char sum[EVP_MAX_MD_SIZE];
      unsigned int sum_length = 0;
      EVP_DigestFinal_ex(digest, sum, &sum_length);
      EVP_MD_CTX_free(digest);
      std::string hex;
      for (unsigned int i = 0; i < sum_length; ++i) hex += fmt::format("{:02x}", sum[i]);
      // The completed status is not stored and the chunks are kept, so completing again computes
      // the answer afresh.
      Json done = job_json(id, job->second, "completed");
      done["provider"] = "mock";
      Json segment = {{"startMs", 0}, {"endMs", 1000}, {"speakerId", "S1"}, {"speakerName", "Speaker 1"},
                      {"text", fmt::format("{} bytes sha256 {}", audio_size, hex)},
                      {"confidence", nullptr}};
      done["segments"] = Json::array({segment});
      done["summary"] = {{"title", "Fake minutes"}, {"detectedScene", "meeting"}, {"summary", {"Audio received."}},
                         {"decisions", Json::array()}, {"risks", Json::array()}, {"actionItems", Json::array()}};
      // Scripted minutes without segments give an empty list, not the audio description, while a
      // missing summary keeps the default one.
      if (minutes_) {
        done["segments"] = minutes_->value("segments", Json::array());
        done["summary"] = minutes_->value("summary", done["summary"]);
      }
      done["error"] = "";
      lock.unlock();
      answer_json(connection, 200, "OK", Json{{"job", done}});
      return;
    }
    if (request.method == "DELETE" && parts.size() == 5) {
      // id is a copy of its own, so it remains valid after the job's entry is erased. Deleting the
      // job again answers 404 and adds nothing to deleted_.
      jobs_.erase(job);
      chunks_.erase(id);
      deleted_.push_back(id);
      lock.unlock();
      answer_empty(connection, 204, "No Content");
      return;
    }
  }
  // Also reached by an existing job's path when its method or sub-path matches no route.
  lock.unlock();
  answer_json(connection, 404, "Not Found", Json{{"error", "not found"}});
}

}  // namespace dz::fakes
