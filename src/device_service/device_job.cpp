/*
 * Puts the label in front of two fixed endings: the time-out text first, then the interruption
 * text.
 */
#include "device_service/device_job.hpp"

#include <fmt/format.h>

namespace dz::device_service {

TimedJobTexts device_job_texts(std::string_view label) {
  return {fmt::format("{}超时，设备可能正忙，请重新连接后重试", label), fmt::format("{}中断", label)};
}

}  // namespace dz::device_service
