#include "device_service/device_job.hpp"

#include <fmt/format.h>

namespace dz::device_service {

std::string job_timeout_text(std::string_view label) {
  return fmt::format("{}超时，设备可能正忙，请重新连接后重试", label);
}

std::string job_interrupted_text(std::string_view label) { return fmt::format("{}中断", label); }

}  // namespace dz::device_service
