#include "common/large_text.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dz {

std::string large_text(size_t bytes) {
  std::string out;
  out.reserve(bytes);
#if defined(MADV_HUGEPAGE)
  // Only the whole large pages inside the room; the advice changes how the
  // memory is backed, never what it holds.
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (bytes < 2 * kLargePage) return out;
  const auto begin = reinterpret_cast<uintptr_t>(out.data());
  const uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t last = (begin + out.capacity()) & ~(kLargePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
  return out;
}

}  // namespace dz
