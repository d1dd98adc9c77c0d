#pragma once
// The device commands' timed job: the common timed job in the device
// commands' words, which name the operation by its label.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "common/timed_job.hpp"

namespace dz::device_service {

// "{label}超时，设备可能正忙，请重新连接后重试" and "{label}中断"
TimedJobTexts device_job_texts(std::string_view label);

// Runs `work` as a timed job whose failures are worded for `label`.
template <class Work>
std::invoke_result_t<Work&> run_device_job(std::string_view label, std::chrono::milliseconds wait, Work work) {
  return run_timed_job(device_job_texts(label), wait, std::move(work));
}

}  // namespace dz::device_service
