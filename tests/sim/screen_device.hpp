#pragma once
// The receiver's screen behind a simulated device: screen capture (command
// 0x0C ops 1 and 2), the UI state (0x0C op 3) and remote input (0x0D).
// Every metadata request starts a new capture with a new captureId and a
// snapshot of the view shown; chunk i serves the frame's bytes from 50 × i.
// Inputs move between the views and change the flags, and every input is
// recorded.
//
// Use: attach_screen_device(*device, model) after plugging a receiver (and,
// for the capability gate, attaching the family's firmware with capability
// bit 512).
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_device.hpp"

namespace dz::sim {

struct ScreenView {
  uint16_t focused_view = 0;
  // rawWidth × rawHeight × 2 bytes of little-endian RGB565, rows top to
  // bottom; none: the built-in pattern of the view.
  std::optional<std::vector<uint8_t>> frame;
};

// Announced metadata fields that replace what the frame gives.
struct ScreenMetadataOverride {
  std::optional<uint16_t> width;
  std::optional<uint16_t> height;
  std::optional<uint8_t> format;
  std::optional<uint8_t> orientation;
  std::optional<uint32_t> total_bytes;
  std::optional<uint16_t> chunk_count;
  std::optional<uint32_t> crc32;
};

enum class ChunkFaultKind {
  WrongIndex,      // echoes index + 1
  WrongCaptureId,  // echoes another captureId
  Short,           // 10 data bytes fewer
  Silent,          // no reply
  Duplicate,       // the reply sent twice
};

struct ChunkFault {
  uint16_t index = 0;
  ChunkFaultKind kind = ChunkFaultKind::WrongIndex;
  int times = -1;  // how many answers to that index have it; -1: all
};

struct ScreenModel {
  uint16_t raw_width = 294;
  uint16_t raw_height = 126;
  uint8_t orientation = 0;
  std::vector<ScreenView> views{ScreenView{}};
  uint8_t flags = 0;
  // srcLevel, selected, detail0, detail1, popup; 0xFF is none.
  std::array<uint8_t, 5> details{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ScreenMetadataOverride metadata;
  std::vector<ChunkFault> chunk_faults;
};

// The frame of a view without one: flat areas and edges, different per view.
std::vector<uint8_t> builtin_screen_pattern(uint16_t width, uint16_t height, size_t view_index);

class ScreenDevice {
 public:
  explicit ScreenDevice(ScreenModel model);

  SimReply answer_screen(const SimRequest& request);
  SimReply answer_input(const SimRequest& request);

  // The payloads of every 0x0D request received, in order.
  std::vector<std::vector<uint8_t>> inputs() const;
  size_t current_view() const;
  uint8_t flags() const;
  // The raw frame a view shows.
  std::vector<uint8_t> frame_of(size_t view) const;
  // Number of metadata requests answered.
  int captures_started() const;

 private:
  std::vector<uint8_t> frame_locked(size_t view) const;
  void show_locked(size_t view);

  mutable std::mutex mutex_;
  ScreenModel model_;
  size_t current_ = 0;
  size_t previous_ = 0;
  uint8_t capture_id_ = 0;
  int captures_ = 0;
  std::vector<uint8_t> capture_frame_;
  std::vector<std::vector<uint8_t>> inputs_;
};

std::shared_ptr<ScreenDevice> attach_screen_device(SimDevice& device, ScreenModel model);

// An input payload (0x0D) in the form of the back end's action texts:
// "gesture:right", "tap:147,63", "swipe:10,20->200,20"; "unknown" otherwise.
std::string describe_screen_input(const std::vector<uint8_t>& payload);

}  // namespace dz::sim
