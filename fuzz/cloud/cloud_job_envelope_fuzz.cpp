// The job envelope of the minutes service's answers, and the answer written
// back to the page from a job that was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/cloud_job.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto job = dz::cloud::read_job_envelope(std::string_view(reinterpret_cast<const char*>(data), size));
  if (job) {
    (void)dz::cloud::ai_minutes_upload_response(*job);
    (void)dz::cloud::job_path_segment(job->id);
  }
  return 0;
}
