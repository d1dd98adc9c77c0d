#pragma once
// The receiver's UI state: the focused view, the flag byte and five optional
// detail bytes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "ui_capture_service/timings.hpp"

namespace dz::ui_capture_service {

struct UiState {
  uint8_t version = 0;
  uint16_t focusedView = 0;
  uint8_t flags = 0;
  bool screenLocked = false;
  bool qsOverlay = false;
  bool firstBoot = false;
  bool chargerBox = false;
  bool displayBlanked = false;
  bool displayDimmed = false;
  std::optional<uint8_t> srcLevel;
  std::optional<uint8_t> selected;
  std::optional<uint8_t> detail0;
  std::optional<uint8_t> detail1;
  std::optional<uint8_t> popup;
  std::string requestedPath;
  std::string actualPath;
};

Json to_json(const UiState& state);
std::string ui_state_json(const UiState& state);

// The record of a state reply (paths left empty), or
// "bad UI state payload (len={}, op={:#04x})".
Result<UiState> decode_ui_state(std::span<const uint8_t> reply);

// Asks the candidates of the path in turn; the first that answers is final.
Result<UiState> query_ui_state(const std::string& path, const Timings& timings = {});

// Guard "ui state", the capability gate and the query, as a timed job.
Result<UiState> ui_state_job(std::string_view label, std::chrono::milliseconds wait, std::string path,
                             const Timings& timings = {});

}  // namespace dz::ui_capture_service
