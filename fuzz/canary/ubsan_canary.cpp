// Overflows a signed integer when the input begins with "UBSAN" (and does
// nothing otherwise); see CMakeLists.txt beside it.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || std::memcmp(data, "UBSAN", 5) != 0) return 0;
  volatile int largest = INT_MAX;
  const int past = largest + static_cast<int>(size);
  return past == 0 ? 1 : 0;
}
