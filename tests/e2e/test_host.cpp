// Test-only host for browser tests of the page: serves its own build of the page
// on 127.0.0.1 (random port) under the application's content security policy,
// and plays the native bridge over loopback HTTP with a per-run token:
//   POST /__dz/invoke      {"cmd","args"} -> the real command dispatcher
//   POST /__dz/dialog      {"op","options"} -> the next scripted answer
//   POST /__dz/credential  {"op","name","value"} -> an in-memory store
//   POST /__dz/config      {} -> the account service origins in force
//   POST /__dz/work        {} -> the kinds of the back end's work that run now,
//                          with those that /__dz/test/work added
//   GET  /__dz/events      Server-Sent Events from the dispatcher's event sink
//   GET  /__dz/asset?path= files of the captures folder only
//   POST /__dz/test/dialogs {"answers":[...]} queues dialog answers
//   POST /__dz/test/hold    {"hold":bool} holds command answers back (time-out tests)
//   POST /__dz/test/emit    {"name","payload"} sends one event as the back end would
//   POST /__dz/test/work    {"kinds":[...]} kinds that /__dz/work names beside the real ones
//   POST /__dz/test/sim     {"op":"screen"} what the simulated screens got: one entry per
//                           device, {"serial", "captures" (captures started), "inputs"
//                           (action texts such as "gesture:right", in order)}
//   POST /__dz/test/sim     {"op":"flash"} -> one {"serial","target","sha256"} per simulated
//                           unit that takes firmware and per serial console (its port name as
//                           serial, target 1); sha256 of the image its flash holds, null when none
// The device simulator plays the devices (DEZIZOVAV_SIM_SCENARIO names its
// scenario file; no devices without it). DEZIZOVAV_TEST_SETTINGS names a JSON
// file of site settings (origins, CA file, loopback http) that replace the
// product's before the first command. It prints "DZ_TEST_HOST <page url>"
// on standard output once it listens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "commands/command_request.hpp"
#include "commands/long_work.hpp"
#include "common/json.hpp"
#include "common/json_cursor.hpp"
#include "common/json_read.hpp"
#include "common/json_writer.hpp"
#include "common/sha256.hpp"
#include "config/app_config.hpp"
#include "config/site_settings.hpp"
#include "downloads/download_child.hpp"
#include "platform/desktop/webview_command_thread.hpp"
#include "platform/desktop/webview_scope.hpp"
#include "sim/app/scenario.hpp"
#include "sim/ota_device.hpp"
#include "sim/screen_device.hpp"
#include "sim/serial_console.hpp"
#include "sim/simulator.hpp"
#include "support/site_settings/test_site_settings.hpp"
#include "test_host_page.hpp"

namespace {

using dz::Json;
using namespace std::chrono_literals;

struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void respond(int fd, int status, std::string_view type, std::string_view body,
             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  const char* reason = status == 200 ? "OK" : status == 403 ? "Forbidden" : status == 404 ? "Not Found" : "Bad Request";
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + std::string(type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  for (const auto& [k, v] : extra) head += k + ": " + v + "\r\n";
  head += "\r\n";
  send_all(fd, head) && send_all(fd, body);
}

void respond_json(int fd, const Json& value) { respond(fd, 200, "application/json", value.dump()); }

enum class ReadOutcome { Ok, Closed, Malformed };

// A Content-Length that is a plain decimal number; anything else (empty,
// signs, letters, overflow) is refused, so the request gets a 400.
std::optional<size_t> parse_content_length(std::string_view text) {
  size_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

ReadOutcome read_request(int fd, Request& out) {
  std::string data;
  char buffer[8192];
  size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > 64 * 1024) return ReadOutcome::Malformed;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return ReadOutcome::Closed;
    data.append(buffer, static_cast<size_t>(n));
  }
  const std::string head = data.substr(0, header_end);
  std::string body = data.substr(header_end + 4);
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = request_line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return ReadOutcome::Malformed;
  out.method = request_line.substr(0, sp1);
  std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t q = target.find('?');
  out.path = target.substr(0, q);
  if (q != std::string::npos) {
    std::string query = target.substr(q + 1);
    size_t start = 0;
    while (start <= query.size()) {
      size_t amp = query.find('&', start);
      if (amp == std::string::npos) amp = query.size();
      const std::string pair = query.substr(start, amp - start);
      const size_t eq = pair.find('=');
      std::string key, value;
      std::string raw_value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      std::replace(raw_value.begin(), raw_value.end(), '+', ' ');
      if (dz::platform::percent_decode(pair.substr(0, eq), key) && dz::platform::percent_decode(raw_value, value)) {
        out.query.emplace(key, value);
      }
      start = amp + 1;
    }
  }
  while (line_end != std::string::npos && line_end < head.size()) {
    const size_t next = head.find("\r\n", line_end + 2);
    const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      out.headers[lower(line.substr(0, colon))] = value;
    }
    line_end = next;
  }
  size_t length = 0;
  if (auto it = out.headers.find("content-length"); it != out.headers.end()) {
    const auto parsed = parse_content_length(it->second);
    if (!parsed) return ReadOutcome::Malformed;
    length = *parsed;
  }
  if (length > 4 * 1024 * 1024) return ReadOutcome::Malformed;
  while (body.size() < length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return ReadOutcome::Closed;
    body.append(buffer, static_cast<size_t>(n));
  }
  out.body = body.substr(0, length);
  return ReadOutcome::Ok;
}

// Events to every open event stream.
class SseSink final : public dz::EventSink {
 public:
  // Sends the stream's head and joins it to the streams in one step, so no
  // event emitted after the page saw the stream open can miss it.
  bool open(int fd, std::string_view head) {
    std::lock_guard lock(mutex_);
    if (!send_all(fd, head)) return false;
    streams_.insert(fd);
    return true;
  }
  void emit(std::string_view event, const Json& payload) override {
    const std::string frame = "event: " + std::string(event) + "\ndata: " + payload.dump() + "\n\n";
    std::lock_guard lock(mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (send_all(*it, frame)) {
        ++it;
      } else {
        ::close(*it);
        it = streams_.erase(it);
      }
    }
  }

 private:
  std::mutex mutex_;
  std::set<int> streams_;
};

class TestHost {
 public:
  TestHost() : context_(dz::config::generated_context()), token_(random_token()) {
    context_.assets = dz::embedded_ui::test_host_asset_table();
  }

  int listen_on_loopback() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0) {
      return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    return port_;
  }

  const std::string& token() const { return token_; }

  void serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::thread([this, fd] { handle(fd); }).detach();
    }
  }

 private:
  static std::string random_token() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
      out += hex[b >> 4];
      out += hex[b & 15];
    }
    return out;
  }

  bool authorised(const Request& r) const {
    auto it = r.headers.find("x-dz-token");
    const std::string given = it != r.headers.end() ? it->second : r.query.count("dzToken") ? r.query.at("dzToken") : "";
    return !given.empty() && given == token_;
  }

  // Only requests addressed to this loopback origin (no foreign Host or Origin).
  bool own_origin(const Request& r) const {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
    auto host = r.headers.find("host");
    if (host == r.headers.end() || host->second != origin.substr(7)) return false;
    auto from = r.headers.find("origin");
    return from == r.headers.end() || from->second == origin;
  }

  void handle(int fd) {
    Request r;
    if (const auto read = read_request(fd, r); read != ReadOutcome::Ok) {
      if (read == ReadOutcome::Malformed) respond(fd, 400, "text/plain", "bad request");
      ::close(fd);
      return;
    }
    if (!own_origin(r)) {
      respond(fd, 403, "text/plain", "forbidden");
    } else if (r.path.starts_with("/__dz/")) {
      if (!authorised(r)) {
        respond(fd, 403, "text/plain", "bad token");
      } else if (r.path == "/__dz/events" && r.method == "GET") {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n\r\n: open\n\n";
        if (sink_.open(fd, head)) return;  // stays open; the sink closes it when a write fails
      } else {
        route(fd, r);
      }
    } else {
      serve_page_file(fd, r);
    }
    ::close(fd);
  }

  void serve_page_file(int fd, const Request& r) {
    const std::string policy = context_.policy.text();
    const std::string key = r.path == "/" ? "/" + context_.window.page : r.path;
    const auto* asset = dz::embedded_ui::find_asset(context_.assets, key);
    if (r.method != "GET" || !asset) {
      respond(fd, 404, "text/plain", "not found", {{"Content-Security-Policy", policy}});
      return;
    }
    auto bytes = dz::embedded_ui::decompress_asset(*asset);
    if (!bytes) {
      respond(fd, 404, "text/plain", bytes.error());
      return;
    }
    respond(fd, 200, dz::embedded_ui::media_type_for(key), *bytes, {{"Content-Security-Policy", policy}});
  }

  void route(int fd, const Request& r) {
    if (r.path == "/__dz/asset" && r.method == "GET") return serve_asset(fd, r);
    if (r.method != "POST") return respond(fd, 404, "text/plain", "not found");
    // Read as the native host reads its messages: a text nested too deep for
    // the strict readers is answered with their text, lone surrogates read as U+FFFD.
    auto read = dz::json_read::parse_lenient(r.body);
    if (!read) return respond_json(fd, {{"ok", false}, {"error", "bridge message is not readable: " + read.error()}});
    const Json body = std::move(*read);
    if (!body.is_object()) return respond(fd, 400, "text/plain", "bad body");
    if (r.path == "/__dz/invoke") return invoke(fd, body);
    if (r.path == "/__dz/dialog") return dialog(fd, body);
    if (r.path == "/__dz/credential") return credential(fd, body);
    if (r.path == "/__dz/config") {
      const dz::config::SiteSettings sites = dz::config::site_settings();
      return respond_json(fd, {{"ok", true}, {"value", {{"global", sites.global_api_origin}, {"china", sites.china_api_origin}}}});
    }
    if (r.path == "/__dz/test/dialogs") {
      std::lock_guard lock(mutex_);
      for (const auto& answer : body.value("answers", Json::array())) dialog_answers_.push_back(answer);
      return respond_json(fd, {{"ok", true}, {"value", nullptr}});
    }
    if (r.path == "/__dz/work") {
      std::vector<std::string> kinds = dz::commands::long_work_running();
      std::lock_guard lock(mutex_);
      for (const auto& kind : test_work_) {
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
      }
      return respond_json(fd, {{"ok", true}, {"value", kinds}});
    }
    if (r.path == "/__dz/test/work") {
      std::lock_guard lock(mutex_);
      test_work_.clear();
      for (const auto& kind : body.value("kinds", Json::array())) {
        if (kind.is_string()) test_work_.push_back(kind.get<std::string>());
      }
      return respond_json(fd, {{"ok", true}, {"value", nullptr}});
    }
    if (r.path == "/__dz/test/emit") {
      sink_.emit(body.value("name", ""), body.value("payload", Json()));
      return respond_json(fd, {{"ok", true}, {"value", nullptr}});
    }
    if (r.path == "/__dz/test/sim") return sim_op(fd, body);
    if (r.path == "/__dz/test/hold") {
      {
        std::lock_guard lock(mutex_);
        hold_ = body.value("hold", false);
      }
      released_.notify_all();
      return respond_json(fd, {{"ok", true}, {"value", nullptr}});
    }
    respond(fd, 404, "text/plain", "not found");
  }

  // Questions to the simulator about what its devices received.
  void sim_op(int fd, const Json& body) {
    const std::string op = body.value("op", "");
    if (op == "screen") return respond_json(fd, {{"ok", true}, {"value", screen_record()}});
    if (op == "flash") return respond_json(fd, {{"ok", true}, {"value", flash_contents()}});
    respond_json(fd, {{"ok", false}, {"error", "unknown sim op: " + op}});
  }

  static Json screen_record() {
    constexpr uint8_t kScreenCommand = 0x0C, kInputCommand = 0x0D, kMetadataOp = 1;
    Json out = Json::array();
    for (const auto& device : dz::sim::install_process_simulator()->devices()) {
      int captures = 0;
      Json inputs = Json::array();
      for (const auto& request : device->requests()) {
        if (request.command == kScreenCommand && !request.payload.empty() && request.payload[0] == kMetadataOp) {
          ++captures;
        } else if (request.command == kInputCommand) {
          inputs.push_back(dz::sim::describe_screen_input(request.payload));
        }
      }
      out.push_back({{"serial", device->model().serial.value_or("")}, {"captures", captures}, {"inputs", inputs}});
    }
    return out;
  }

  // What the simulated units and serial consoles hold in their flash.
  static Json flash_contents() {
    const auto digest = [](const std::vector<uint8_t>& image) {
      return image.empty() ? Json(nullptr) : Json(dz::sha256_hex(image));
    };
    Json list = Json::array();
    for (const auto& unit : dz::sim::ota_unit_flashes()) {
      list.push_back({{"serial", unit.serial}, {"target", unit.target}, {"sha256", digest(unit.image)}});
    }
    for (const auto& console : dz::sim::install_process_serial_ports()->consoles()) {
      list.push_back({{"serial", console->port_name()}, {"target", 1}, {"sha256", digest(console->flashed_image())}});
    }
    return list;
  }

  void invoke(int fd, const Json& body) {
    auto cmd = body.find("cmd");
    if (cmd == body.end() || !cmd->is_string()) return respond(fd, 400, "text/plain", "no cmd");
    auto args = body.find("args");
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto answer = std::make_shared<std::optional<std::pair<bool, std::string>>>();
    dz::commands::CommandReply reply([state, answer](bool ok, std::string text) {
      std::lock_guard lock(state->first);
      *answer = std::make_pair(ok, std::move(text));
      state->second.notify_all();
    });
    dz::commands::AppHandle app{&sink_, {}};
    auto request = std::make_shared<dz::commands::CommandRequest>(dz::commands::CommandRequest{
        cmd->get<std::string>(), dz::commands::Payload(args == body.end() ? Json::object() : *args), std::move(reply),
        std::move(app)});
    // Like the native host: one command thread, calls in arrival order.
    commands_.post([request] { dz::commands::handle_command(std::move(*request)); });
    std::unique_lock lock(state->first);
    if (!state->second.wait_for(lock, 180s, [&] { return answer->has_value(); })) {
      return respond_json(fd, {{"ok", false}, {"error", "test host: no answer within 180 s"}});
    }
    auto [ok, text] = std::move(**answer);
    lock.unlock();
    {
      std::unique_lock hold(mutex_);
      released_.wait_for(hold, 180s, [&] { return !hold_; });
    }
    // The answer's text goes to the page as the command wrote it, as the
    // native host hands it over: checked to be JSON, never parsed and written again.
    if (!dz::is_json_text(text)) {
      return respond_json(fd, {{"ok", false}, {"error", "JSON error: the answer is not JSON"}});
    }
    std::string reply_text;
    if (ok) {
      reply_text = std::move(text);
      reply_text.insert(0, "{\"ok\":true,\"value\":");
    } else if (text.starts_with('"')) {
      reply_text = "{\"ok\":false,\"error\":" + text;
    } else {
      reply_text = "{\"ok\":false,\"error\":";
      dz::append_json_string(reply_text, text);
    }
    reply_text += '}';
    respond(fd, 200, "application/json", reply_text);
  }

  void dialog(int fd, const Json& body) {
    const std::string op = body.value("op", "");
    if (!context_.grant.allows("dialog", op)) {
      return respond_json(fd, {{"ok", false}, {"error", "dialog." + op + " not allowed"}});
    }
    Json answer = op == "message" ? Json(false) : Json(nullptr);
    {
      std::lock_guard lock(mutex_);
      if (!dialog_answers_.empty()) {
        answer = dialog_answers_.front();
        dialog_answers_.pop_front();
      }
    }
    respond_json(fd, {{"ok", true}, {"value", answer}});
  }

  void credential(int fd, const Json& body) {
    const std::string op = body.value("op", "");
    const std::string name = body.value("name", "");
    if (name != "dezizovav.authToken" || !context_.grant.allows("credential", op)) {
      return respond_json(fd, {{"ok", false}, {"error", "credential." + op + " not allowed for " + name}});
    }
    std::lock_guard lock(mutex_);
    if (op == "get") {
      auto it = credentials_.find(name);
      return respond_json(fd, {{"ok", true}, {"value", it == credentials_.end() ? Json(nullptr) : Json(it->second)}});
    }
    if (op == "set") {
      auto value = body.find("value");
      if (value == body.end() || !value->is_string()) {
        return respond_json(fd, {{"ok", false}, {"error", "credential.set without value"}});
      }
      credentials_[name] = value->get<std::string>();
    } else {
      credentials_.erase(name);
    }
    respond_json(fd, {{"ok", true}, {"value", nullptr}});
  }

  void serve_asset(int fd, const Request& r) {
    auto path = r.query.find("path");
    const auto decision =
        dz::platform::check_asset_scope(context_.scope.root(), path == r.query.end() ? "" : path->second);
    if (decision.verdict == dz::platform::ScopeVerdict::Forbidden) return respond(fd, 403, "text/plain", "forbidden");
    if (decision.verdict == dz::platform::ScopeVerdict::NotFound) return respond(fd, 404, "text/plain", "not found");
    std::ifstream in(decision.file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    respond(fd, 200, dz::embedded_ui::media_type_for(decision.file.string()), bytes);
  }

  dz::config::AppContext context_;
  std::string token_;
  int listener_ = -1;
  int port_ = 0;
  SseSink sink_;
  dz::platform::CommandThread commands_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = false;
  std::deque<Json> dialog_answers_;
  std::vector<std::string> test_work_;  // only under mutex_
  std::map<std::string, std::string> credentials_;
};

}  // namespace

int main(int argc, char** argv) {
  // Like the product, the host is its own download helper process.
  if (argc > 1 && std::string_view(argv[1]) == dz::downloads::kDownloadChildArgument) {
    return dz::downloads::run_download_child(argc, argv);
  }
  // Site origins, CA file and loopback http from DEZIZOVAV_TEST_SETTINGS,
  // before the first command.
  if (auto loaded = dz::config::load_test_settings_from_environment(); !loaded) {
    std::fprintf(stderr, "test host: %s\n", loaded.error().c_str());
    return 2;
  }
  // The device simulator stands in for the HID library behind the dispatcher;
  // its devices come from the scenario file named by DEZIZOVAV_SIM_SCENARIO.
  auto simulator = dz::sim::install_process_simulator();
  dz::sim::install_process_serial_ports();  // never the machine's own ports
  if (const char* path = std::getenv("DEZIZOVAV_SIM_SCENARIO"); path && *path) {
    dz::headless::HeadlessTimings unused;
    if (auto loaded = dz::sim::load_scenario_file(path, *simulator, unused); !loaded) {
      std::fprintf(stderr, "test host: scenario %s: %s\n", path, loaded.error().c_str());
      return 2;
    }
  }
  // As the desktop program does at its start.
  dz::commands::remove_stale_downloads();
  TestHost host;
  const int port = host.listen_on_loopback();
  if (port < 0) {
    std::perror("test host: cannot listen on 127.0.0.1");
    return 1;
  }
  std::printf("DZ_TEST_HOST http://127.0.0.1:%d/?dzToken=%s\n", port, host.token().c_str());
  std::fflush(stdout);
  host.serve();
}
