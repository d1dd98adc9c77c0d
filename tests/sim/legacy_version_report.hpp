#pragma once
// The older firmware's compatibility version report (write 55 5E 00 03, read
// 55 5E and a big-endian version number) is not a device frame, so the
// simulator's frame handlers never see it. This HID library wraps the
// simulator's: it passes every call through and answers that report from the
// family state of the device behind the path (family_device.hpp).
#include <memory>

#include "platform/hid/hid_backend.hpp"
#include "sim/simulator.hpp"

namespace dz::sim {

std::shared_ptr<platform::HidLibrary> with_legacy_version_reports(std::shared_ptr<Simulator> sim);

// The simulator's backend with the wrapped library.
platform::HidBackend family_backend(const std::shared_ptr<Simulator>& sim);

// One simulator for the whole process, installed on first use with the
// family backend; tests reset() it between cases.
std::shared_ptr<Simulator> install_family_simulator();

}  // namespace dz::sim
