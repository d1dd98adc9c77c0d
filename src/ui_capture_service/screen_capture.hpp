#pragma once
// The receiver's screen capture: metadata of a fresh capture, the raw image
// in 50-byte chunks over the device link, its length and CRC-32 checks, the
// conversion to RGBA turned upright to 294 × 126, and the PNG file with its
// JSON sidecar in the captures folder.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "ui_capture_service/timings.hpp"

namespace dz::ui_capture_service {

inline constexpr uint8_t kScreenCommand = 0x0C;
inline constexpr uint8_t kInputCommand = 0x0D;
inline constexpr uint8_t kReceiverTarget = 1;

inline constexpr uint32_t kScreenWidth = 294;
inline constexpr uint32_t kScreenHeight = 126;
inline constexpr uint32_t kChunkBytes = 50;
inline constexpr uint32_t kMaxChunkCount = 4096;
inline constexpr int kChunkAttempts = 4;

// UiCaptureOp
inline constexpr uint8_t kOpMetadata = 1;
inline constexpr uint8_t kOpChunk = 2;
inline constexpr uint8_t kOpUiState = 3;

struct UiCaptureRequest {
  std::string path;
  std::optional<std::string> label;
  uint32_t requestTimeoutMs = 900;
};

struct UiCaptureResult {
  std::string path;
  std::string metaPath;
  std::string label;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t rawWidth = 0;
  uint16_t rawHeight = 0;
  std::string format;
  uint8_t orientation = 0;
  uint32_t totalBytes = 0;
  uint16_t chunkCount = 0;
  uint32_t crc32 = 0;
  uint64_t elapsedMs = 0;
  std::string requestedPath;
  std::string actualPath;
};

Json to_json(const UiCaptureResult& result);
// Compact, as the command answers it and the headless mode prints it.
std::string capture_result_json(const UiCaptureResult& result);
// One key a line, two blanks of indentation, no final line break (the sidecar).
Result<std::string> capture_result_json_pretty(const UiCaptureResult& result);
// The JSON writer's message.
std::string json_error_text(const std::exception& failure);

// The announced capture, after the checks of check_capture_metadata.
struct CaptureMetadata {
  uint8_t captureId = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t format = 0;
  uint8_t orientation = 0;
  uint32_t totalBytes = 0;
  uint16_t chunkCount = 0;
  uint32_t crc32 = 0;
};

// Decodes and checks a metadata reply, failing at the first check that does
// not hold, in the order: length and op, dimensions, format, chunk count,
// size, screen size.
Result<CaptureMetadata> check_capture_metadata(std::span<const uint8_t> reply);

// "capture length mismatch: got {}, expected {}, chunks={}, anomalies=[...], last=[...]"
// from the lengths of the accepted chunks, in index order.
std::string capture_length_summary(uint64_t got, const CaptureMetadata& metadata,
                                   std::span<const uint32_t> lengths);

// The host's work once every chunk has arrived: the length and CRC-32
// checks, the conversion and turn, the PNG and its sidecar. `started` is the
// capture's start, for elapsedMs.
Result<UiCaptureResult> finish_capture(std::span<const uint8_t> buffer, std::span<const uint32_t> lengths,
                                       const CaptureMetadata& meta, const std::optional<std::string>& label,
                                       std::chrono::steady_clock::time_point started, std::string requested_path,
                                       std::string actual_path);

// Reads the receiver's version on the path: it must report capabilities and
// have the screen capture bit.
Status require_ui_capture_capability(const std::string& path, const Timings& timings = {});

// The capture itself (no guard, no gate).
Result<UiCaptureResult> capture_ui_screen(const std::string& path, const std::optional<std::string>& label,
                                          uint32_t request_timeout_ms, const Timings& timings = {});

// The guard on the request's path, the gate and the capture.
Result<UiCaptureResult> capture_ui_screen_guarded(const std::string& path, std::string_view guard_label,
                                                  const UiCaptureRequest& request, const Timings& timings = {});

// The capture as a timed job (guard label "ui capture").
Result<UiCaptureResult> ui_capture_job(std::string_view label, std::chrono::milliseconds wait,
                                       UiCaptureRequest request, const Timings& timings = {});

}  // namespace dz::ui_capture_service
