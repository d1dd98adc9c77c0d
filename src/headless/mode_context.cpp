#include "headless/modes.hpp"

#include <fmt/format.h>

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

std::string ModeContext::current_version(const std::string& path, uint8_t target) const {
  auto version = device_service::get_device_info_job(path, target, timings.version_wait, timings.device);
  if (version) return std::move(version->versionDisplay);
  return fmt::format("unknown ({})", version.error());
}

void ModeContext::wait_for_path(const std::string& path) const {
  device_service::wait_until_device_path_free(path, timings.job_release_wait);
}

}  // namespace dz::headless
