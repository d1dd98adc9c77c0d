/*
 * Pins the exact text of the request bodies, the strict reading of job envelopes, the encoding of
 * job ids, and the chunk arithmetic and failure texts declared in the upload client. The tests
 * work on strings and numbers alone. Reading and writing meet in the envelope test, where a job
 * read with the fewest keys is written out again.
 */
#include "cloud/cloud_job.hpp"

#include <gtest/gtest.h>

#include "cloud/upload_client.hpp"

namespace dz::cloud {
namespace {

TEST(CloudJob, BodiesListTheirKeysInOrder) {
  CloudJobRequest request;
  request.audio = {std::nullopt, 1500, "upload_16k_mono.wav", 16000, 10, 1};
  request.clientSessionId = "s1";
  request.mode = "m";
  request.scene = "c";
  request.source = "src";
  request.title = "标题";
  EXPECT_EQ(creation_body(request),
            R"({"audio":{"channels":null,"durationMs":1500,"fileName":"upload_16k_mono.wav","sampleRate":16000,)"
            R"("sizeBytes":10,"totalChunks":1},"clientSessionId":"s1","mode":"m","scene":"c","source":"src",)"
            R"("title":"标题"})");
  // 4194305 bytes is one more than a full chunk, hence two chunks.
  EXPECT_EQ(completion_body(4194305, 2), R"({"totalBytes":4194305,"totalChunks":2})");
}

TEST(CloudJob, ChunkCountsAndPercent) {
  EXPECT_EQ(chunk_count(1), 1u);
  EXPECT_EQ(chunk_count(4194304), 1u);
  EXPECT_EQ(chunk_count(4194305), 2u);
  // One byte short of the total still gives 84; 85 is reached when all bytes are counted, and an
  // upload with nothing sent stands at 5.
  EXPECT_EQ(chunk_percent(4194304, 4194305), 84);
  EXPECT_EQ(chunk_percent(4194305, 4194305), 85);
  EXPECT_EQ(chunk_percent(1, 1), 85);
  EXPECT_EQ(chunk_percent(0, 10), 5);
}

TEST(CloudJob, ReadingTheEnvelope) {
  // Holds the six required keys without braces, so that cases can append further members to it.
  const std::string head = R"("id":"j","title":"t","status":"processing","source":"s","scene":"c","mode":"m")";
  auto minimal = read_job_envelope("{\"job\":{" + head + "},\"extra\":[1]}");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->provider, "");
  EXPECT_TRUE(minimal->segments.empty());
  EXPECT_FALSE(minimal->summary);
  EXPECT_EQ(ai_minutes_upload_response(*minimal),
            "{" + head + R"(,"provider":"","segments":[],"summary":null,"error":""})");

  // Seven values: the six required ones and the provider. Segments, summary and error keep their
  // defaults.
  auto array = read_job_envelope(R"([["j","t","done","s","c","m","mock"]])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->provider, "mock");

  // The cases cover a missing mode, null for provider and error, a repeated id, ids that cannot be
  // a path segment in both forms, a key in the wrong case, arrays that are too short, and text
  // after the JSON.
  const std::string refused[] = {
      R"({"job":{"id":"j","title":"t","status":"p","source":"s","scene":"c"}})",
      "{\"job\":{" + head + R"(,"provider":null}})",
      "{\"job\":{" + head + R"(,"error":null}})",
      "{\"job\":{" + head + R"(,"id":"k"}})",
      R"({"job":{"id":"..","title":"t","status":"p","source":"s","scene":"c","mode":"m"}})",
      R"({"job":{"id":"","title":"t","status":"p","source":"s","scene":"c","mode":"m"}})",
      R"([["","t","p","s","c","m"]])",
      R"([[".","t","p","s","c","m"]])",
      R"({"job":["..","t","p","s","c","m"]})",
      R"({"Job":{}})",
      R"([["j","t","p","s","c"]])",
      R"([])",
      "{\"job\":{" + head + "}} trailing",
  };
  for (const auto& body : refused) EXPECT_FALSE(read_job_envelope(body)) << body;
  // Null is accepted for the summary, unlike for provider and error above.
  auto no_summary = read_job_envelope("{\"job\":{" + head + R"(,"summary":null,"unknown":{"a":[1]}}})");
  ASSERT_TRUE(no_summary);
  EXPECT_FALSE(no_summary->summary);
}

TEST(CloudJob, JobIdsAsOnePathSegment) {
  EXPECT_EQ(job_path_segment("job-1"), "job-1");
  // The dots stay, but with the slashes encoded the whole id remains one segment.
  EXPECT_EQ(job_path_segment("a/../b?c#d e"), "a%2F..%2Fb%3Fc%23d%20e");
  EXPECT_EQ(job_path_segment("~._-"), "~._-");
}

TEST(CloudJob, FailureDescriptions) {
  const std::string url = "https://g.example/api/ai/minutes/jobs";
  EXPECT_EQ(status_failure_text(401, "Unauthorized", url),
            "HTTP status client error (401 Unauthorized) for url (https://g.example/api/ai/minutes/jobs)");
  EXPECT_EQ(status_failure_text(503, "Busy Now", url),
            "HTTP status server error (503 Busy Now) for url (https://g.example/api/ai/minutes/jobs)");
  // With no reason from the server, the standard phrase for the code is used; 599 has none and
  // gets a placeholder.
  EXPECT_EQ(status_failure_text(500, "", url),
            "HTTP status server error (500 Internal Server Error) for url (https://g.example/api/ai/minutes/jobs)");
  EXPECT_EQ(status_failure_text(599, "", url),
            "HTTP status server error (599 <unknown status code>) for url (https://g.example/api/ai/minutes/jobs)");
  // A redirect is neither a client nor a server error, so it has a wording of its own.
  EXPECT_EQ(status_failure_text(303, "See Other", url),
            "unexpected HTTP status (303 See Other) for url (https://g.example/api/ai/minutes/jobs)");
}

}  // namespace
}  // namespace dz::cloud
