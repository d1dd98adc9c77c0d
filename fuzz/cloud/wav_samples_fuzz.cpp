// The WAV sample reader on any file contents, through both sample forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "cloud/wav_samples.hpp"

namespace {

const std::string& scratch_file() {
  static const std::string path = [] {
    // mkstemp replaces the X's in place, so pattern holds the real name afterwards. The static
    // runs this once, and later inputs reuse the same file.
    std::string pattern = "/tmp/dz_wav_fuzz_XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    return pattern;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratch_file();
  // "wb" empties the file, so no bytes of a longer earlier input remain.
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  auto reader = dz::cloud::WavSampleReader::open(path);
  if (!reader) return 0;
  std::vector<int32_t> ints(1024);
  std::vector<float> floats(1024);
  // Bounds the work per input to 64 reads of at most 1024 elements each.
  for (int round = 0; round < 64; ++round) {
    auto got = reader->is_float() ? reader->read(std::span<float>(floats)) : reader->read(std::span<int32_t>(ints));
    if (!got || *got == 0) break;
  }
  return 0;
}
