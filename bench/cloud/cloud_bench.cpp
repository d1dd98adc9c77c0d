// Times one upload preparation or one whole upload and prints the seconds.
//   cloud_bench prepare IN.wav           (the copy goes to a scratch data folder)
//   cloud_bench upload ORIGIN CA IN.wav IDENTIFIER PASSWORD
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ai_minutes_service/session_store.hpp"
#include "cloud/account_client.hpp"
#include "cloud/upload_audio.hpp"
#include "cloud/upload_client.hpp"
#include "config/site_settings.hpp"

namespace {

namespace fs = std::filesystem;

// The id is fixed, so every run works in the same session folder. create_directories accepts a
// folder that already exists, which lets runs be repeated.
dz::ai_minutes::AiMinutesSession bench_session() {
  dz::ai_minutes::AiMinutesSession session;
  session.id = "bench";
  session.title = "bench";
  session.source = "import";
  session.scene = "auto";
  session.mode = "chunked";
  fs::create_directories(dz::ai_minutes::session_dir(session.id));
  return session;
}

// The steady clock keeps a change of the system time during a run out of the result.
double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Notes on standard error when the last chunk was accepted, so that the
// transfer and the service's completion can be told apart.
class StageClock final : public dz::EventSink {
 public:
  explicit StageClock(std::chrono::steady_clock::time_point start) : start_(start) {}
  void emit(std::string_view, const dz::Json& payload) override {
    if (payload["stage"] == "processing") std::fprintf(stderr, "chunks done after %.3f s\n", since(start_));
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "prepare" && argc == 3) {
    const auto session = bench_session();
    // Started after bench_session, so creating the folder is not timed.
    const auto start = std::chrono::steady_clock::now();
    const auto audio = dz::cloud::prepare_upload_audio(session, argv[2]);
    const double seconds = since(start);
    // A time is printed only for a real conversion to one channel. Without a fallback reason but
    // with, say, 2 channels, the message reads "sent unchanged"; standard output stays empty in
    // both cases.
    if (audio.fallbackReason || audio.channels != 1) {
      std::fprintf(stderr, "not converted: %s\n", audio.fallbackReason.value_or("sent unchanged").c_str());
      return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
  }
  if (mode == "upload" && argc == 7) {
    // The origin and CA file must be in place before auth_login runs; the other settings keep
    // their values.
    auto settings = dz::config::site_settings();
    settings.global_api_origin = argv[2];
    settings.ca_file = argv[3];
    dz::config::replace_site_settings(settings);
    auto login = dz::cloud::auth_login(dz::cloud::LoginArgs{std::nullopt, argv[5], argv[6], {}, {}});
    if (!login) {
      std::fprintf(stderr, "sign-in: %s\n", login.error().c_str());
      return 1;
    }
    const auto session = bench_session();
    // Sign-in is already over and stays out of the time. StageClock gets the same start, so its
    // figure and the total subtract directly: chunks done after 2.0 s and a total of 2.5 s leave
    // 0.5 s for completion.
    const auto start = std::chrono::steady_clock::now();
    StageClock clock(start);
    auto job = dz::cloud::upload_session_audio(&clock, login->apiBase, login->token, session, argv[4]);
    const double seconds = since(start);
    if (!job) {
      std::fprintf(stderr, "upload: %s\n", job.error().c_str());
      return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
  }
  // An unknown mode or a wrong argument count ends here with 2, while a run that failed returns 1.
  std::fprintf(stderr, "usage: cloud_bench prepare IN.wav | upload ORIGIN CA IN.wav IDENTIFIER PASSWORD\n");
  return 2;
}
