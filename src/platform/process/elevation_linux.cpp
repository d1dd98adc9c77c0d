// This platform has no elevation prompt of its own that the install helper
// could rely on, so an elevated run is refused; the caller reports it.
#include "platform/process/elevation.hpp"

namespace dz::platform {

Result<int> run_elevated(const std::vector<std::string>&) {
  return Err("elevated install is not available on this platform");
}

}  // namespace dz::platform
