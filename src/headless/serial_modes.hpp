#pragma once
// The line forms of the serial modes.
#include <string>

#include "serial_ota/console_records.hpp"

namespace dz::headless {

// "SERIAL_OTA_OK port={} bytes={} elapsed={}s rate={}KB/s boot_confirmed={}
// installed_version={} sn={}", the figures with one decimal.
std::string serial_ota_ok_line(const serial_ota::SerialOtaResult& result);

}  // namespace dz::headless
