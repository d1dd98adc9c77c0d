#include "headless/modes.hpp"

namespace dz::headless {

Result<FoundDevice> ModeContext::find_device(uint8_t target) const {
  return find_device_with_version(target, timings.device_choice, device_service_choice_ops(timings.device),
                                  timings.choice);
}

Result<std::string> ModeContext::choose_device_path(const std::optional<std::string>& device_path,
                                                    uint8_t target) const {
  if (device_path) return *device_path;
  auto found = find_device(target);
  if (!found) return Err(std::move(found.error()));
  return std::move(found->path);
}

}  // namespace dz::headless
