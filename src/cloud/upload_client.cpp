/*
 * Takes one audio file through a cloud job in a fixed order: creation, chunks, completion. The
 * later addresses are built from the id in the creation answer, so nothing can be sent before that
 * answer has been parsed. The upload's requests pass through one helper that reduces an exchange
 * to a Sent, which lets the caller tell a refusal from a 2xx answer whose body could not be read.
 * A step that fails for good returns at once, and the created job is not deleted on that path.
 * Deletion stands apart: it checks its own base and id and calls the client directly.
 */
#include "cloud/upload_client.hpp"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ai_minutes_service/wav_file.hpp"
#include "cloud/decode_failure.hpp"
#include "cloud/upload_audio.hpp"
#include "common/os_error.hpp"
#include "common/user_file.hpp"
#include "common/utf8.hpp"

namespace dz::cloud {
namespace fs = std::filesystem;
namespace {

using platform::HttpClient;
using platform::HttpRequest;

// A request's outcome as the job client sees it: a 2xx answer with its body
// when that was read whole, or the client's description of the failure.
struct Sent {
  bool answered = false;   // a 2xx status line arrived
  bool body_read = false;  // and its body was read whole
  std::string body;
  std::string failure;
};

Sent send(HttpClient& client, HttpRequest request) {
  auto result = client.send(request);
  Sent sent;
  // An answer whose body broke off, stalled past the time-out or was too
  // large still carries its status line.
  const platform::HttpResponse* answer = result ? &*result : result.error().answer ? &*result.error().answer : nullptr;
  // Without any status line there is only the client's own error text to report.
  if (!answer) {
    sent.failure = result.error().text;
    return sent;
  }
  if (answer->status < 200 || answer->status > 299) {
    // The address goes through redact_url first, because this text is returned to callers and ends
    // up in events and the stored session.
    sent.failure = status_failure_text(answer->status, answer->reason, platform::redact_url(request.url));
    return sent;
  }
  sent.answered = true;
  if (!result) {
    // The client's own error is replaced by the fixed decode text, so a cut, a stalled and an
    // oversized body read the same to the caller.
    sent.failure = std::string(kDecodeFailure);
    return sent;
  }
  sent.body_read = true;
  sent.body = std::move(result->body);
  return sent;
}

// Reads exactly `length` bytes at the current position.
Status read_exact(int fd, std::string& buffer, size_t length) {
  buffer.resize(length);
  size_t done = 0;
  while (done < length) {
    // read may deliver fewer bytes than asked for, so the loop continues behind what has already
    // arrived.
    const ssize_t got = ::read(fd, buffer.data() + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Err(os_error_text(errno));
    // Zero means end of file: the file holds fewer bytes than its size promised, for instance
    // because it was shortened after the stat.
    if (got == 0) return Err("failed to fill whole buffer");
    done += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace

// Rounds up without adding to size first, so a large size cannot overflow. With 4 MiB chunks,
// 4194304 gives 4194303 / 4194304 + 1 = 1 and 4194305 gives 2. A size of 0 would wrap around,
// which is why the upload refuses empty files beforehand.
uint32_t chunk_count(uint64_t size) { return static_cast<uint32_t>((size - 1) / kChunkSize + 1); }

uint8_t chunk_percent(uint64_t sent, uint64_t size) {
  // One byte short of the end, 4194304 of 4194305, gives 79.99 truncated to 79, hence 84 percent;
  // only the last byte brings 85. size must not be zero.
  const double share = std::trunc(80.0 * static_cast<double>(sent) / static_cast<double>(size));
  return static_cast<uint8_t>(std::min(85.0, 5.0 + share));
}

std::string status_failure_text(int status, std::string_view received_reason, std::string_view url) {
  const auto standard = platform::standard_reason(status);
  std::string reason;
  // A 503 with "Busy Now" keeps that phrase, while an empty phrase falls back to the standard one.
  // The placeholder is left for a code that has neither.
  if (!received_reason.empty() && (!standard || received_reason != *standard)) reason = std::string(received_reason);
  else reason = standard ? std::string(*standard) : std::string("<unknown status code>");
  std::string_view kind = "unexpected HTTP status";
  if (status >= 400 && status <= 499) kind = "HTTP status client error";
  else if (status >= 500 && status <= 599) kind = "HTTP status server error";
  return fmt::format("{} ({} {}) for url ({})", kind, status, reason, url);
}

Result<AiCloudJob> upload_session_audio(EventSink* events, const std::string& api_base, const std::string& token,
                                        const ai_minutes::AiMinutesSession& session, const fs::path& audio_path,
                                        const CloudTimings& timings) {
  auto emit = [&](UploadProgress progress) { emit_upload_progress(events, session.id, progress); };

  const UploadAudio audio = prepare_upload_audio(session, audio_path);
  // A failed compression does not end the upload; percent 3 fits between the command's 2 and the 5
  // sent after creation.
  if (audio.fallbackReason) {
    emit({"preparing", 0, 0, 0, 0, 3, fmt::format("压缩音频失败，按原始文件上传（{}）", *audio.fallbackReason)});
  }

  const CloudSites sites = cloud_sites();
  const std::string base = trim_base(api_base);
  const std::string authorization = bearer_value(token);
  HttpClient client(cloud_http_options(sites, timings.job_create));

  CloudJobRequest request;
  const std::string name = audio.path.filename().string();
  // The name goes into both the creation body and a header of the chunk requests, so one that is
  // empty or not valid UTF-8 is replaced.
  request.audio.fileName = utf8::is_valid(name) && !name.empty() ? name : "audio.wav";
  // A stored duration of zero counts as unknown and is measured from the prepared file.
  request.audio.durationMs = session.durationMs ? session.durationMs : ai_minutes::wav_duration_ms(audio.path);
  request.audio.sampleRate = audio.sampleRate;
  request.audio.channels = audio.channels;
  struct stat info;
  // Measures the prepared file, which need not be audio_path. This one size then governs the
  // creation request, the chunk lengths and the completion request.
  if (::stat(audio.path.c_str(), &info) != 0) return Err("读取音频文件信息失败:" + os_error_text(errno));
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size == 0) return Err("音频文件为空，无法上传");
  const uint32_t chunks = chunk_count(size);
  request.audio.sizeBytes = size;
  request.audio.totalChunks = chunks;
  request.clientSessionId = session.id;
  request.mode = session.mode;
  request.scene = session.scene;
  request.source = session.source;
  request.title = session.title;

  auto options_for = [&](std::chrono::milliseconds timeout) { return cloud_http_options(sites, timeout); };
  HttpRequest create{"POST",
                     base + "/api/ai/minutes/jobs",
                     {{"Authorization", authorization}, {"Content-Type", "application/json"}},
                     creation_body(request)};
  Sent created = send(client, create);
  if (!created.answered) return Err("创建云端任务失败:" + created.failure);
  auto job = created.body_read ? read_job_envelope(created.body) : Result<AiCloudJob>(Err(created.failure));
  if (!job) return Err(fmt::format("解析云端任务失败:{}", kDecodeFailure));
  // The id comes from the service, so it is turned into a path segment before it enters an
  // address.
  const std::string job_url = base + "/api/ai/minutes/jobs/" + job_path_segment(job->id);
  emit({"uploading", 0, size, 0, chunks, 5, "云端任务已创建，开始上传"});

  auto file = open_user_file(audio.path, O_RDONLY);
  if (!file) return Err("打开音频文件失败:" + file.error().text());

  HttpClient chunk_client(options_for(timings.chunk));
  std::string buffer;
  uint64_t sent = 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    // The last chunk takes what is left: a file of 4194305 bytes goes as 4194304 bytes and then 1.
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunkSize, size - sent));
    if (auto read = read_exact(file->fd(), buffer, length); !read) return Err("读取音频分片失败:" + read.error());
    HttpRequest put{"PUT",
                    fmt::format("{}/chunks/{}", job_url, i),
                    {{"Authorization", authorization},
                     {"Content-Type", "application/octet-stream"},
                     {"X-Varnel-File-Name", request.audio.fileName}},
                    buffer};
    std::string last_failure;
    bool accepted = false;
    for (int attempt = 1; attempt <= kChunkAttempts; ++attempt) {
      // Only the status counts; the body is not looked at.
      Sent answer = send(chunk_client, put);
      if (answer.answered) {
        accepted = true;
        break;
      }
      last_failure = std::move(answer.failure);
      // The pause grows with the attempt, one retry_pause after the first failure and two after
      // the second; none follows the last.
      if (attempt < kChunkAttempts) std::this_thread::sleep_for(timings.retry_pause * attempt);
    }
    if (!accepted) {
      return Err(fmt::format("上传分片 {}/{} 失败（已重试 {} 次）:{}", i + 1, chunks, kChunkAttempts, last_failure));
    }
    sent += length;
    emit({"uploading", sent, size, i + 1, chunks, chunk_percent(sent, size), fmt::format("已上传 {}/{} 分片", i + 1, chunks)});
  }
  emit({"processing", size, size, chunks, chunks, 90, "云端正在识别与生成纪要"});

  HttpClient complete_client(options_for(timings.job_complete));
  HttpRequest complete{"POST",
                       job_url + "/complete",
                       {{"Authorization", authorization}, {"Content-Type", "application/json"}},
                       completion_body(size, chunks)};
  Sent completed = send(complete_client, complete);
  if (!completed.answered) return Err("云端处理失败:" + completed.failure);
  auto result = completed.body_read ? read_job_envelope(completed.body) : Result<AiCloudJob>(Err(completed.failure));
  if (!result) return Err(fmt::format("解析云端纪要结果失败:{}", kDecodeFailure));
  return std::move(*result);
}

Status delete_cloud_job(const std::string& api_base, const std::string& token, const std::string& job_id,
                        std::chrono::milliseconds timeout) {
  const CloudSites sites = cloud_sites();
  const std::string base = trim_base(api_base);
  if (auto allowed = check_service_base(base, sites); !allowed) return allowed;
  if (!is_usable_job_id(job_id)) return Err("云端任务编号无效");
  HttpClient client(cloud_http_options(sites, timeout));
  HttpRequest request{"DELETE",
                      base + "/api/ai/minutes/jobs/" + job_path_segment(job_id),
                      {{"Authorization", bearer_value(token)}},
                      {}};
  // Unlike in send, a non-2xx status passes as success here, but a body that breaks off is an
  // error even after a 2xx status.
  auto answer = client.send(request);
  if (!answer) return Err(answer.error().text);
  return {};
}

}  // namespace dz::cloud
