#pragma once
// Writing the serial number of the device at a path.
#include <string>

#include "common/result.hpp"
#include "device_service/timings.hpp"

namespace dz::device_service {

// The serial number's first 16 bytes, cut back to a whole UTF-8 character.
std::string serial_number_bytes(const std::string& sn);

// Holds the guard "write sn"; writes TLV 0x0001 to target 0 on the exact path.
Status set_sn(const std::string& path, const std::string& sn, const Timings& timings = {});

}  // namespace dz::device_service
