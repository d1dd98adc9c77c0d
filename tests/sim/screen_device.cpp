/*
 * Answers capture, UI-state and input requests for a simulated screen out of one mutex-guarded
 * model. The attach function routes the two commands to the answer methods, and its handlers share
 * ownership of the screen. A metadata request must come first: it stores the frame that later
 * chunk requests read and the id they must quote. Inputs change the current view and the flags,
 * which show up in later UI-state replies; a changed view reaches the chunks only through a new
 * metadata request.
 */
#include "sim/screen_device.hpp"

#include <algorithm>
#include <zlib.h>

#include "sim/family_model.hpp"

namespace dz::sim {

namespace {

constexpr uint8_t kOpMetadata = 1, kOpChunk = 2, kOpUiState = 3;
constexpr uint8_t kInputGesture = 1, kInputTap = 2, kInputSwipe = 3;
constexpr uint8_t kGestureDown = 1, kGestureUp = 2, kGestureLeft = 3, kGestureRight = 4, kGestureBack = 5,
                  kGestureHome = 6;
constexpr uint8_t kFlagQsOverlay = 0x02;
constexpr size_t kChunkBytes = 50;
// A chunk request for a capture that is not the current one.
constexpr uint8_t kDeviceErrorNoCapture = 8;

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Reads low byte first without a bounds check, so callers test the payload size beforehand.
uint16_t u16_at(const std::vector<uint8_t>& p, size_t at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); }

// Keeps the top 5, 6 and 5 bits of the channels: (255, 200, 40) gives 31, 50 and 5, packed as
// 0xFE45.
uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

}  // namespace

std::vector<uint8_t> builtin_screen_pattern(uint16_t width, uint16_t height, size_t view_index) {
  static constexpr uint16_t kBackgrounds[] = {0x0000, 0x001F, 0x07E0, 0xF800, 0x8410};
  const uint16_t background = kBackgrounds[view_index % std::size(kBackgrounds)];
  const uint16_t block = rgb565(255, 200, static_cast<uint8_t>(40 * (view_index % 6)));
  const uint16_t edge = 0xFFFF;
  // A block off the centre (so every turn of the image shows) and a frame
  // around the whole screen.
  const uint32_t bx0 = 12 + 9 * (view_index % 8), by0 = 10 + 3 * (view_index % 5);
  const uint32_t bx1 = bx0 + width / 3, by1 = by0 + height / 3;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(width) * height * 2);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint16_t c = background;
      if (x >= bx0 && x < bx1 && y >= by0 && y < by1) c = block;
      // Tested after the block, so the frame stays complete even where a small screen makes the
      // two overlap.
      if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) c = edge;
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  return out;
}

ScreenDevice::ScreenDevice(ScreenModel model) : model_(std::move(model)) {
  // With at least one view, the modulo in answer_input never divides by zero and current_ is a
  // valid index.
  if (model_.views.empty()) model_.views.push_back(ScreenView{});
}

// The caller must already hold mutex_, which isn't recursive. An index past the last view makes
// at() throw std::out_of_range.
std::vector<uint8_t> ScreenDevice::frame_locked(size_t view) const {
  const auto& v = model_.views.at(view);
  if (v.frame) return *v.frame;
  return builtin_screen_pattern(model_.raw_width, model_.raw_height, view);
}

std::vector<uint8_t> ScreenDevice::frame_of(size_t view) const {
  std::lock_guard lock(mutex_);
  return frame_locked(view);
}

void ScreenDevice::show_locked(size_t view) {
  // Showing the same view again leaves previous_ alone, so the back gesture still leads to the
  // view before it. Two back gestures in a row return to where they started.
  if (view == current_) return;
  previous_ = current_;
  current_ = view;
}

SimReply ScreenDevice::answer_screen(const SimRequest& request) {
  if (request.target != 1) return SimReply::error(kDeviceErrorBadTarget);
  if (request.payload.empty()) return SimReply::error(kDeviceErrorNotSupported);
  std::lock_guard lock(mutex_);
  const auto& p = request.payload;
  switch (p[0]) {
    case kOpMetadata: {
      ++captures_;
      // The id wraps from 255 to 0, so it can't tell whether a capture was ever made; captures_
      // does that.
      capture_id_ = static_cast<uint8_t>(capture_id_ + 1);
      capture_frame_ = frame_locked(current_);
      // Overrides change only what is announced. Chunks are still cut from the real frame, which
      // lets a test make the two disagree.
      const auto& m = model_.metadata;
      const uint32_t total = static_cast<uint32_t>(capture_frame_.size());
      std::vector<uint8_t> out{kOpMetadata, capture_id_};
      put_u16(out, m.width.value_or(model_.raw_width));
      put_u16(out, m.height.value_or(model_.raw_height));
      out.push_back(m.format.value_or(1));
      out.push_back(m.orientation.value_or(model_.orientation));
      put_u32(out, m.total_bytes.value_or(total));
      // Rounds up so a partial last chunk counts: 294 × 126 × 2 = 74088 bytes give 1482 chunks,
      // the last with 38 bytes.
      put_u16(out, m.chunk_count.value_or(static_cast<uint16_t>((total + kChunkBytes - 1) / kChunkBytes)));
      put_u32(out, m.crc32.value_or(static_cast<uint32_t>(crc32(0L, capture_frame_.data(), total))));
      return SimReply::ok(std::move(out));
    }
    case kOpChunk: {
      if (p.size() < 4) return SimReply::error(kDeviceErrorNotSupported);
      // capture_id_ starts at 0, so without the captures_ test a request for id 0 before any
      // metadata would match.
      if (captures_ == 0 || p[1] != capture_id_) return SimReply::error(kDeviceErrorNoCapture);
      const uint16_t index = u16_at(p, 2);
      // An index past the end is clamped to the frame size, which gives an ok reply with the four
      // header bytes and no data.
      const size_t offset = std::min(capture_frame_.size(), static_cast<size_t>(index) * kChunkBytes);
      const size_t length = std::min(kChunkBytes, capture_frame_.size() - offset);
      std::vector<uint8_t> out{kOpChunk, capture_id_, p[2], p[3]};
      out.insert(out.end(), capture_frame_.begin() + offset, capture_frame_.begin() + offset + length);
      int copies = 1;
      for (auto& fault : model_.chunk_faults) {
        // Matching faults add up in list order, each working on the reply the earlier ones left. A
        // negative count is never used up; a positive one drops with each use until the fault
        // stops at 0.
        if (fault.index != index || fault.times == 0) continue;
        if (fault.times > 0) --fault.times;
        switch (fault.kind) {
          case ChunkFaultKind::WrongIndex: {
            const uint16_t echoed = static_cast<uint16_t>(index + 1);
            out[2] = static_cast<uint8_t>(echoed);
            out[3] = static_cast<uint8_t>(echoed >> 8);
            break;
          }
          case ChunkFaultKind::WrongCaptureId: out[1] = static_cast<uint8_t>(capture_id_ + 1); break;
          // A full 54-byte reply shrinks to 44. The floor of 4 keeps the header whole when a chunk
          // has fewer than 10 data bytes.
          case ChunkFaultKind::Short: out.resize(std::max<size_t>(4, out.size() - std::min<size_t>(10, out.size()))); break;
          case ChunkFaultKind::Silent: return SimReply::silent();
          case ChunkFaultKind::Duplicate: copies = 2; break;
        }
      }
      SimReply reply = SimReply::ok(std::move(out));
      reply.copies = copies;
      return reply;
    }
    case kOpUiState: {
      std::vector<uint8_t> out{kOpUiState, 1};
      // Reports the view shown now, which may differ from the one held in the capture.
      put_u16(out, model_.views[current_].focused_view);
      out.push_back(model_.flags);
      out.insert(out.end(), model_.details.begin(), model_.details.end());
      out.push_back(0);  // reserved
      return SimReply::ok(std::move(out));
    }
    default: return SimReply::error(kDeviceErrorNotSupported);
  }
}

SimReply ScreenDevice::answer_input(const SimRequest& request) {
  if (request.target != 1) return SimReply::error(kDeviceErrorBadTarget);
  std::lock_guard lock(mutex_);
  // Recorded before the payload is checked, so inputs() also lists those refused below as
  // unsupported.
  inputs_.push_back(request.payload);
  const auto& p = request.payload;
  const size_t views = model_.views.size();
  auto next = [&] { show_locked((current_ + 1) % views); };
  // Adding views first keeps the unsigned subtraction from wrapping: with 3 views, going back from
  // view 0 gives (0 + 3 - 1) % 3 = 2.
  auto previous = [&] { show_locked((current_ + views - 1) % views); };
  if (p.size() >= 2 && p[0] == kInputGesture) {
    switch (p[1]) {
      case kGestureLeft: next(); break;
      case kGestureRight: previous(); break;
      case kGestureHome: show_locked(0); break;
      case kGestureBack: show_locked(previous_); break;
      case kGestureDown: model_.flags |= kFlagQsOverlay; break;
      case kGestureUp: model_.flags &= static_cast<uint8_t>(~kFlagQsOverlay); break;
      default: return SimReply::error(kDeviceErrorNotSupported);
    }
  } else if (p.size() >= 5 && p[0] == kInputTap) {
    // A tap only clears the overlay bit; its coordinates select nothing and the view stays.
    model_.flags &= static_cast<uint8_t>(~kFlagQsOverlay);
  } else if (p.size() >= 9 && p[0] == kInputSwipe) {
    // Only the horizontal direction counts: x from 200 to 20 moves to the next view. Equal x
    // values are accepted but change nothing.
    const uint16_t x = u16_at(p, 1), x2 = u16_at(p, 5);
    if (x2 < x) next();
    else if (x2 > x) previous();
  } else {
    return SimReply::error(kDeviceErrorNotSupported);
  }
  // Success echoes the input's type byte.
  return SimReply::ok({p[0]});
}

std::vector<std::vector<uint8_t>> ScreenDevice::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

size_t ScreenDevice::current_view() const {
  std::lock_guard lock(mutex_);
  return current_;
}

uint8_t ScreenDevice::flags() const {
  std::lock_guard lock(mutex_);
  return model_.flags;
}

int ScreenDevice::captures_started() const {
  std::lock_guard lock(mutex_);
  return captures_;
}

std::shared_ptr<ScreenDevice> attach_screen_device(SimDevice& device, ScreenModel model) {
  auto screen = std::make_shared<ScreenDevice>(std::move(model));
  device.set_handler(0x0C, [screen](const SimRequest& r, SimDevice&) { return screen->answer_screen(r); });
  device.set_handler(0x0D, [screen](const SimRequest& r, SimDevice&) { return screen->answer_input(r); });
  return screen;
}

std::string describe_screen_input(const std::vector<uint8_t>& p) {
  static constexpr const char* kGestureNames[] = {"down", "up", "left", "right", "back", "home"};
  // The range test keeps the name index within 0 to 5, and the names must stay in the order of the
  // gesture codes.
  if (p.size() >= 2 && p[0] == kInputGesture && p[1] >= kGestureDown && p[1] <= kGestureHome) {
    return std::string("gesture:") + kGestureNames[p[1] - kGestureDown];
  }
  // The second coordinate takes bytes 3 and 4, hence the minimum of 5; a swipe reads up to byte 8
  // and so needs 9.
  if (p.size() >= 5 && p[0] == kInputTap) return "tap:" + std::to_string(u16_at(p, 1)) + "," + std::to_string(u16_at(p, 3));
  if (p.size() >= 9 && p[0] == kInputSwipe) {
    return "swipe:" + std::to_string(u16_at(p, 1)) + "," + std::to_string(u16_at(p, 3)) + "->" +
           std::to_string(u16_at(p, 5)) + "," + std::to_string(u16_at(p, 7));
  }
  return "unknown";
}

}  // namespace dz::sim
