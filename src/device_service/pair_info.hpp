#pragma once
// The receiver's RF pair table, read from its status.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "device_service/timings.hpp"

namespace dz::device_service {

struct PairInfoEntry {
  uint8_t target = 0;
  std::string name;
  uint8_t slot = 0;
  bool paired = false;
  bool online = false;
  bool audioReady = false;
  bool dataReady = false;
  std::optional<std::string> accessCode;  // "0x{:08x}"; none for 0 and 0xFFFFFFFF

  bool operator==(const PairInfoEntry&) const = default;
};

// target, name, slot, paired, online, audioReady, dataReady, accessCode.
Json to_json(const PairInfoEntry& entry);
Json to_json(const std::vector<PairInfoEntry>& entries);

// The entries of a pair table item value (TLV 0x0121).
std::vector<PairInfoEntry> decode_pair_table(std::span<const uint8_t> value);

// Holds the guard "read pair info" and reads the receiver's status (target 1).
Result<std::vector<PairInfoEntry>> get_pair_info(const std::string& path, const Timings& timings = {});

}  // namespace dz::device_service
