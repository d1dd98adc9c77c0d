/*
 * Runs the upload and deletion commands end to end against a fake cloud service, with sessions
 * stored in a data folder. The fixture logs in for a token, a test stores a session with chosen
 * audio bytes, and faults queued on the service make chosen requests fail. Results are then
 * checked from several sides: the returned job, the events in the sink, the session as reloaded
 * from disk and the requests the service recorded. The fake's transcript states the size and hash
 * of the bytes it received, which proves the content arrived whole.
 */
#include "cloud/upload_client.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "ai_minutes_service/session_files.hpp"
#include "ai_minutes_service/session_work_lock.hpp"
#include "support/ai_minutes/test_support.hpp"
#include "ai_minutes_service/uploading_sessions.hpp"
#include "cloud/account_client.hpp"
#include "support/cloud/cloud_test_support.hpp"
#include "cloud/upload_command.hpp"
#include "support/cloud/wav_fixture.hpp"

namespace dz::cloud {
namespace {

namespace fs = std::filesystem;
using ai_minutes::testing::DataFolder;
using ai_minutes::testing::read_file;
using ai_minutes::testing::RecordingSink;
using ai_minutes::testing::stored_session;
using ai_minutes::testing::write_file;

// EVP_Digest hashes in one call and sets length to the bytes written, 32 for SHA-256, so the
// result has 64 lowercase hex digits.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Builds a fault whose answer is sent whole; cut turns such a fault into one that breaks off or
// stalls. The path may hold * for parts such as the job id, and times says how many matching
// requests are hit.
fakes::CloudFault fault(std::string method, std::string path, int times, int status, std::string reason = "",
                        std::string body = "", fakes::Headers headers = {}) {
  return fakes::CloudFault{std::move(method), std::move(path), times, status, std::move(reason), std::move(headers),
                           std::move(body), 0, std::nullopt, false};
}

// The fault's answer sends `kept` body bytes of its announced length, then
// closes, or with `stall` keeps the connection open.
fakes::CloudFault cut(fakes::CloudFault base, size_t kept, bool stall = false) {
  base.truncate = kept;
  base.hold_open = stall;
  return base;
}

// The string fields of a job object, without the outer braces. Tests that cut or stall a body wrap
// it as {"job":{...}}, so that the interruption is what they exercise and not a missing field.
const std::string kJobHead = R"("id":"j","title":"t","status":"p","source":"s","scene":"c","mode":"m")";

// Shares a logged-in token, a data folder and short retry pauses among the upload tests. Sessions
// are handed to the command by id through the store, so changes to a session object count only
// once saved.
class UploadTest : public testing::CloudFixture {
 protected:
  void SetUp() override {
    // The base fixture has to be set up before the login, which needs the running service.
    CloudFixture::SetUp();
    auto session = auth_login(LoginArgs{std::nullopt, "ada@example.org", testing::test_account().password, {}, {}});
    ASSERT_TRUE(session) << session.error();
    token = session->token;
    // With 1 ms the pauses between three attempts are 1 ms and 2 ms, so retry tests do not wait
    // noticeably.
    timings.retry_pause = std::chrono::milliseconds(1);
  }

  // A stored session whose audio is `name` with these bytes.
  ai_minutes::AiMinutesSession session_with(const std::string& id, const std::string& name, const std::string& bytes) {
    auto session = stored_session(id, "imported", "1");
    // The audio has to lie directly in the session's folder, because the command accepts no other
    // place.
    const fs::path path = ai_minutes::session_dir(id) / name;
    write_file(path, bytes);
    session.audioPath = path.string();
    EXPECT_TRUE(ai_minutes::save_session(session));
    return session;
  }

  Result<AiCloudJob> upload(const std::string& id) {
    // The spaces and extra slashes around the origin are deliberate: the command must trim them,
    // and the failure tests expect addresses without them.
    return ai_minutes_upload_session(sink.get(), " " + server->origin() + "// ", token, id, timings);
  }

  // Reduces the recorded events to stage and percent, in the order sent, and checks the event name
  // on the way.
  std::vector<std::pair<std::string, int>> stages() {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& [name, payload] : sink->events()) {
      EXPECT_EQ(name, "ai-minutes-upload");
      out.emplace_back(payload["stage"].get<std::string>(), payload["percent"].get<int>());
    }
    return out;
  }

  // The service keeps requests from the whole test, so a test with several uploads sees the
  // targets of the earlier ones as well.
  std::vector<std::string> targets(const std::string& method) {
    std::vector<std::string> out;
    for (const auto& request : service->requests()) {
      if (request["method"] == method) out.push_back(request["target"]);
    }
    return out;
  }

  DataFolder data;
  // Held by pointer so that a test can swap in a fresh sink and look at the events of one upload
  // alone.
  std::unique_ptr<RecordingSink> sink = std::make_unique<RecordingSink>();
  std::string token;
  CloudTimings timings;
};

TEST_F(UploadTest, StereoWavGoesAsItsMonoCopyAndTheResultIsStored) {
  std::vector<int16_t> samples;
  // 96000 interleaved samples in two channels are 48000 frames, which is one second at 48 kHz.
  for (int j = 0; j < 96000; ++j) samples.push_back(static_cast<int16_t>(j % 2000));
  auto session = session_with("s1", "original.wav", testing::wav_bytes(1, 2, 48000, 16, testing::pcm16_data(samples)));
  // An old summary is stored first, so the later title check proves that the upload replaced it.
  session.summary = ai_minutes::AiSummary{"old", "", {}, {}, {}, {}};
  ASSERT_TRUE(ai_minutes::save_session(session));

  auto job = upload("s1");
  ASSERT_TRUE(job) << job.error();
  const std::string copy = read_file(ai_minutes::session_dir("s1") / "upload_16k_mono.wav");
  // One second at 16 kHz is 16000 mono samples of 2 bytes, plus a 44-byte WAV header: 32044 bytes.
  EXPECT_EQ(copy.size(), 44u + 16000 * 2);
  ASSERT_EQ(job->segments.size(), 1u);
  // Compares the size and hash of what the service received with the copy on disk, which shows
  // that the copy was sent and not the stereo original.
  EXPECT_EQ(job->segments[0].text, fmt::format("{} bytes sha256 {}", copy.size(), sha256_hex(copy)));

  auto stored = ai_minutes::load_session("s1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->cloudJobId, "job-1");
  EXPECT_EQ(stored->status, "completed");
  EXPECT_EQ(stored->transcript, job->segments);
  EXPECT_EQ(stored->summary->title, "Fake minutes");
  EXPECT_FALSE(stored->lastError);

  // The copy fits in one chunk, so progress jumps from 5 to 5 + 80 = 85. No event with percent 3
  // appears, as the conversion did not fall back.
  EXPECT_EQ(stages(), (std::vector<std::pair<std::string, int>>{
                          {"preparing", 2}, {"uploading", 5}, {"uploading", 85}, {"processing", 90}, {"done", 100}}));
  const auto requests = service->requests();
  // The upload's requests are the last three recorded: creation, one chunk and completion.
  // Counting from the end skips the login before them.
  const auto& create = requests[requests.size() - 3];
  EXPECT_EQ(create["target"], "/api/ai/minutes/jobs");
  EXPECT_EQ(targets("PUT"), std::vector<std::string>{"/api/ai/minutes/jobs/job-1/chunks/0"});
  // Starts false, so a missing file name header fails the test just as a wrong one does.
  bool named = false;
  for (const auto& header : requests[requests.size() - 2]["headers"]) {
    if (header[0] == "X-Varnel-File-Name") named = header[1] == "upload_16k_mono.wav";
    if (header[0] == "Authorization") {
      EXPECT_EQ(header[1], "Bearer " + token);
    }
  }
  EXPECT_TRUE(named);
}

TEST_F(UploadTest, ChunkBoundariesAndTheirPercents) {
  struct Case {
    uint64_t size;
    std::vector<std::pair<std::string, int>> want;
  };
  // The sizes lie at the smallest file, at exactly one chunk and one byte beyond it. In the last
  // case the first chunk is 4194304 of 4194305 bytes, whose share truncates to 79, so 84 comes
  // before 85.
  const Case cases[] = {
      {1, {{"preparing", 2}, {"uploading", 5}, {"uploading", 85}, {"processing", 90}, {"done", 100}}},
      {4194304, {{"preparing", 2}, {"uploading", 5}, {"uploading", 85}, {"processing", 90}, {"done", 100}}},
      {4194305,
       {{"preparing", 2}, {"uploading", 5}, {"uploading", 84}, {"uploading", 85}, {"processing", 90}, {"done", 100}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = fmt::format("c{}", n++);
    session_with(id, "a.bin", std::string(c.size, 'x'));
    sink = std::make_unique<RecordingSink>();
    auto job = upload(id);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(stages(), c.want) << c.size;
    // The transcript begins with the number of bytes received, so the text up to the first space
    // must equal the file's size.
    EXPECT_EQ(job->segments[0].text.substr(0, job->segments[0].text.find(' ')), std::to_string(c.size));
  }
  // An empty file is refused before a job is created, so no event with stage "uploading" appears
  // between "preparing" and "failed".
  session_with("empty", "a.bin", "");
  sink = std::make_unique<RecordingSink>();
  EXPECT_EQ(upload("empty").error(), "音频文件为空，无法上传");
  EXPECT_EQ(stages(), (std::vector<std::pair<std::string, int>>{{"preparing", 2}, {"failed", 0}}));
  EXPECT_EQ(ai_minutes::load_session("empty")->status, "failed");
}

TEST_F(UploadTest, FailuresGiveTheirTextsAndTheNextUploadSucceeds) {
  const std::string jobs_url = server->origin() + "/api/ai/minutes/jobs";
  // An empty want means that the upload has to succeed despite the fault. A {} in want stands for
  // the number of the job that fails.
  struct Case {
    fakes::CloudFault fault;
    std::string want;
  };
  // The same fields as kJobHead but without "mode": the answer arrives whole and must still be
  // refused as undecodable.
  const std::string head = R"("id":"j","title":"t","status":"p","source":"s","scene":"c")";
  const Case cases[] = {
      {fault("POST", "/api/ai/minutes/jobs", 1, 503, "Busy Now"),
       "创建云端任务失败:HTTP status server error (503 Busy Now) for url (" + jobs_url + ")"},
      {fault("POST", "/api/ai/minutes/jobs", 1, 401, "Unauthorized"),
       "创建云端任务失败:HTTP status client error (401 Unauthorized) for url (" + jobs_url + ")"},
      {fault("POST", "/api/ai/minutes/jobs", 1, 200, "OK", "{\"job\":{" + head + "}}"),
       "解析云端任务失败:error decoding response body"},
      {fault("POST", "/api/ai/minutes/jobs", 1, 200, "OK", "not json"), "解析云端任务失败:error decoding response body"},
      {cut(fault("POST", "/api/ai/minutes/jobs", 1, 200, "OK", "{\"job\":{" + kJobHead + "}}"), 12),
       "解析云端任务失败:error decoding response body"},
      {cut(fault("POST", "/api/ai/minutes/jobs", 1, 503, "Busy Now", "{}"), 1),
       "创建云端任务失败:HTTP status server error (503 Busy Now) for url (" + jobs_url + ")"},
      {fault("POST", "/api/ai/minutes/jobs", 1, 200, "OK", R"([["","t","p","s","c","m"]])"),
       "解析云端任务失败:error decoding response body"},
      {fault("POST", "/api/ai/minutes/jobs", 1, 200, "OK", R"([[".","t","p","s","c","m"]])"),
       "解析云端任务失败:error decoding response body"},
      {cut(fault("PUT", "/api/ai/minutes/jobs/*/chunks/*", 1, 200, "OK", "accepted"), 2), ""},
      {fault("PUT", "/api/ai/minutes/jobs/*/chunks/*", 3, 503, "Busy Now"),
       "上传分片 1/1 失败（已重试 3 次）:HTTP status server error (503 Busy Now) for url (" + jobs_url +
           "/job-{}/chunks/0)"},
      {fault("PUT", "/api/ai/minutes/jobs/*/chunks/*", 1, 303, "See Other", "", {{"Location", "/elsewhere"}}),
       ""},
      {fault("POST", "/api/ai/minutes/jobs/*/complete", 1, 500),
       "云端处理失败:HTTP status server error (500 Fault) for url (" + jobs_url + "/job-{}/complete)"},
      {fault("POST", "/api/ai/minutes/jobs/*/complete", 1, 200, "OK", "{\"job\":1}"),
       "解析云端纪要结果失败:error decoding response body"},
      {cut(fault("POST", "/api/ai/minutes/jobs/*/complete", 1, 200, "OK", "{\"job\":{" + kJobHead + "}}"), 30),
       "解析云端纪要结果失败:error decoding response body"},
  };
  session_with("f1", "a.bin", "audio bytes");
  // Mirrors the fake's job numbering over all cases. A faulted creation uses up no number, while a
  // faulted chunk or completion comes after a job was made.
  int job_number = 0;
  for (const auto& c : cases) {
    service->add_fault(c.fault);
    sink = std::make_unique<RecordingSink>();
    auto job = upload("f1");
    const bool created = c.fault.path != "/api/ai/minutes/jobs";
    // The eight creation faults are each followed by one good upload, which makes jobs 1 to 8. The
    // cut chunk answer then succeeds as job 9, so the chunk refused three times belongs to job-10.
    const int failed_job = created ? ++job_number : 0;
    if (c.want.empty()) {
      // One redirected attempt fails and the next one is accepted; a chunk
      // answered 2xx is accepted whatever became of its body.
      ASSERT_TRUE(job) << job.error();
      continue;
    }
    // The pattern is known only at run time, hence fmt::runtime; texts without {} ignore the extra
    // argument.
    const std::string want = fmt::format(fmt::runtime(c.want), failed_job);
    ASSERT_FALSE(job) << want;
    EXPECT_EQ(job.error(), want);
    // The same text must reach the caller, the stored session and the last event, and the audio
    // must survive so that the upload can be repeated.
    auto stored = ai_minutes::load_session("f1");
    EXPECT_EQ(stored->status, "failed");
    EXPECT_EQ(stored->lastError, want);
    EXPECT_EQ(read_file(*stored->audioPath), "audio bytes");
    auto events = sink->events();
    EXPECT_EQ(events.back().second["stage"], "failed");
    EXPECT_EQ(events.back().second["message"], want);
    // The next upload of the same session goes through.
    sink = std::make_unique<RecordingSink>();
    // The fault is used up by now: the chunk fault of three times matches the three attempts and
    // leaves nothing for this run.
    auto again = upload("f1");
    ASSERT_TRUE(again) << again.error();
    ++job_number;
    EXPECT_EQ(ai_minutes::load_session("f1")->status, "completed");
  }
}

// A body still coming when the time-out runs out is an answer that cannot be
// decoded, not a request without answer.
TEST_F(UploadTest, BodiesStillComingAtTheTimeOutCannotBeDecoded) {
  // Only the two steps under test get the shorter time-out. A stalled body holds its request until
  // then, so this value sets how long the test runs.
  timings.job_create = timings.job_complete = std::chrono::seconds(3);
  session_with("t1", "a.bin", "audio bytes");
  const std::string envelope = "{\"job\":{" + kJobHead + "}}";
  const std::pair<fakes::CloudFault, std::string> cases[] = {
      {cut(fault("POST", "/api/ai/minutes/jobs", 1, 200, "OK", envelope), 8, true),
       "解析云端任务失败:error decoding response body"},
      {cut(fault("POST", "/api/ai/minutes/jobs/*/complete", 1, 200, "OK", envelope), 8, true),
       "解析云端纪要结果失败:error decoding response body"},
  };
  for (const auto& [stalled, want] : cases) {
    // The first fault stalls the creation answer; the second matches only the completion path, so
    // creation and chunks go through before it takes effect.
    service->add_fault(stalled);
    sink = std::make_unique<RecordingSink>();
    EXPECT_EQ(upload("t1").error(), want);
    EXPECT_EQ(sink->events().back().second["stage"], "failed");
  }
}

TEST_F(UploadTest, UnreadableWavIsSentAsItIsWithAPreparingNotice) {
  // Starts like a WAV file but has no readable chunks after "WAVE". The text is 19 bytes long, the
  // size checked at the end to show that it was sent unchanged.
  session_with("w1", "x.wav", "RIFF1234WAVEnothing");
  auto job = upload("w1");
  ASSERT_TRUE(job) << job.error();
  auto events = sink->events();
  // Guards the access to the second event, which must be the fallback notice between the command's
  // first event and the creation of the job.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1].second["stage"], "preparing");
  EXPECT_EQ(events[1].second["percent"], 3);
  const std::string message = events[1].second["message"];
  EXPECT_TRUE(message.starts_with("压缩音频失败，按原始文件上传（读取 WAV 失败:")) << message;
  EXPECT_TRUE(message.ends_with("）"));
  EXPECT_TRUE(job->segments[0].text.starts_with("19 bytes"));
}

TEST_F(UploadTest, TwoFailedAttemptsAreRetried) {
  session_with("r1", "a.bin", "abc");
  // Two failures stay one below the limit of three attempts, so the single chunk is sent three
  // times and the upload succeeds.
  service->add_fault(fault("PUT", "/api/ai/minutes/jobs/*/chunks/*", 2, 500));
  auto job = upload("r1");
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(targets("PUT").size(), 3u);
}

TEST_F(UploadTest, RefusalsBeforeTheFirstEvent) {
  auto no_audio = stored_session("n1", "draft", "1");
  EXPECT_EQ(upload("n1").error(), "当前会话还没有可上传的音频");
  auto gone = session_with("g1", "a.bin", "x");
  // The stored record still names the file, so the refusal comes from looking at the disk and not
  // from an absent path.
  fs::remove(*gone.audioPath);
  EXPECT_EQ(upload("g1").error(), "本地音频文件不存在");
  auto fifo = stored_session("p1", "imported", "1");
  const fs::path pipe = ai_minutes::session_dir("p1") / "a.wav";
  // A named pipe exists on disk but is no regular file, and opening one to read can block until a
  // writer comes, so it has to be refused beforehand.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fifo.audioPath = pipe.string();
  ASSERT_TRUE(ai_minutes::save_session(fifo));
  EXPECT_EQ(upload("p1").error(), "本地音频文件不存在");
  // The refusal comes before the session is marked as uploading, so its stored status stays as it
  // was.
  EXPECT_EQ(ai_minutes::load_session("g1")->status, "imported");
  EXPECT_FALSE(upload("nosuch"));
  // The base "x" is unusable as well, yet the id's error is returned, since the id is checked
  // first.
  EXPECT_EQ(ai_minutes_upload_session(sink.get(), "x", token, "../x", timings).error(), "invalid AI minutes session id");

  session_with("b1", "a.bin", "x");
  EXPECT_EQ(ai_minutes_upload_session(sink.get(), "https://evil.example/", token, "b1", timings).error(),
            "不允许的服务地址：https://evil.example");
  // Admitting the session by hand stands for an upload already running in this process.
  ASSERT_TRUE(ai_minutes::uploading_sessions().admit("b1"));
  EXPECT_EQ(upload("b1").error(), "该会话已在上传中");
  // The refused upload leaves this entry alone, because the command takes on the removal only
  // after its own admission succeeded.
  ai_minutes::uploading_sessions().remove("b1");
  {
    // Another window runs the session's upload (or its recording): it holds
    // the session's work lock, which a second open here stands for.
    const auto other = ai_minutes::try_hold_session(ai_minutes::session_dir("b1"));
    ASSERT_TRUE(other);
    // Earlier requests such as the login are in the record too, so the check compares with this
    // count instead of zero.
    const size_t posts = targets("POST").size();
    auto held = *ai_minutes::load_session("b1");
    held.status = "uploading";
    ASSERT_TRUE(ai_minutes::save_session(held));
    // With the lock held elsewhere, the stored status picks the text: "uploading" reports a
    // running upload, while "recording" gives the general busy text.
    EXPECT_EQ(upload("b1").error(), "该会话已在上传中");
    held.status = "recording";
    ASSERT_TRUE(ai_minutes::save_session(held));
    EXPECT_EQ(upload("b1").error(), "另一个窗口正在处理该会话，请稍后重试");
    held.status = "imported";
    ASSERT_TRUE(ai_minutes::save_session(held));
    EXPECT_EQ(targets("POST").size(), posts) << "no second cloud job";
  }
  // The sink is not replaced in this test, so this covers all the refusals above.
  EXPECT_TRUE(sink->events().empty());
  EXPECT_FALSE(ai_minutes::is_session_uploading("b1"));
  EXPECT_FALSE(ai_minutes::is_session_uploading("nosuch"));
  // A full upload at the end shows that neither the admission nor the work lock outlived the
  // refusals.
  EXPECT_TRUE(upload("b1"));
}

TEST_F(UploadTest, DeletionSendsTheDeleteOnlyToTheSites) {
  session_with("d1", "a.bin", "x");
  ASSERT_TRUE(upload("d1"));
  // The deletion of the cloud job is passed in as a function, and the base and token carry stray
  // characters that must be trimmed on the way.
  ASSERT_TRUE(ai_minutes::ai_minutes_delete_session("d1", server->origin() + "/", " " + token, delete_cloud_job, {}));
  EXPECT_EQ(service->deleted_jobs(), std::vector<std::string>{"job-1"});
  EXPECT_FALSE(fs::exists(ai_minutes::session_dir("d1")));
  EXPECT_FALSE(delete_cloud_job("https://evil.example", token, "job-1", std::chrono::seconds(1)));
  EXPECT_FALSE(delete_cloud_job(server->origin(), token, "..", std::chrono::seconds(1)));
  // The call with ".." names the fake service's own origin, so a request for it would be recorded
  // here; a single DELETE shows that it was refused before sending.
  EXPECT_EQ(targets("DELETE"), std::vector<std::string>{"/api/ai/minutes/jobs/job-1"});
  auto failed = delete_cloud_job(china, token, "job-1", std::chrono::seconds(2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().find(token), std::string::npos);
}

}  // namespace
}  // namespace dz::cloud
