#pragma once
// One RF pairing command (start, stop, clear, query) to a device, retried over
// its candidate interfaces until a deadline.
#include <array>
#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "device_service/timings.hpp"

namespace dz::device_service {

enum class RfPairAction : uint8_t { Start = 1, Stop = 2, Clear = 3, Query = 4 };

struct RfPairResult {
  uint8_t target = 0;
  uint8_t action = 0;
  uint8_t slot = 0;
  bool clearFirst = false;

  bool operator==(const RfPairResult&) const = default;
};

// target, action, slot, clearFirst.
Json to_json(const RfPairResult& result);

// The request payload: TLV 0x0120 with action, slot and clearFirst.
std::array<uint8_t, 6> rf_pair_payload(uint8_t action, uint8_t slot, bool clear_first);

// Holds the guard "rf pair control" (taken before the request is checked).
Result<RfPairResult> rf_pair_control(const std::string& path, uint8_t target, uint8_t action, uint8_t slot,
                                     bool clear_first, const Timings& timings = {});

}  // namespace dz::device_service
