/*
 * Reads the receiver's screen over HID and saves it as an upright PNG with a JSON sidecar. A
 * checked metadata reply comes first, then numbered chunks are fetched in order from the interface
 * that gave it, and finish_capture checks length and CRC-32, converts, turns and writes. The
 * guarded entry takes the device guard and tests the capability bit before it starts a capture,
 * and ui_capture_job runs that entry as a device job. The metadata's totalBytes, chunkCount and
 * captureId steer each later step, so capture_ui_screen reads no chunk until
 * check_capture_metadata has passed.
 */
#include "ui_capture_service/screen_capture.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/clock.hpp"
#include "common/os_error.hpp"
#include "device_service/device_job.hpp"
#include "device_service/device_version.hpp"
#include "device_service/in_flight_guard.hpp"
#include "hid_transport/hid_exchange.hpp"
#include "hid_transport/hid_paths.hpp"
#include "hid_transport/raw_exchange.hpp"
#include "ui_capture_service/capture_files.hpp"
#include "ui_capture_service/capture_image.hpp"
#include "ui_capture_service/ui_request.hpp"

namespace dz::ui_capture_service {

namespace fs = std::filesystem;
using hid_transport::short_hid_path;

namespace {

// These two limits keep the length mismatch text short even when thousands of chunks are listed.
constexpr size_t kMaxAnomalies = 12;
constexpr size_t kMaxLastLengths = 8;

// Neither reader checks bounds: the caller must know that two bytes, or four for u32_at, exist
// from `at` on.
uint16_t u16_at(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  // Each byte is widened to unsigned before its shift, since a promoted int shifted by 24 could
  // reach the sign bit.
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The exchange calls take a signed timeout. Without the cap a request of 4000000000 ms would turn
// negative; with it the result is 2147483647.
int32_t as_request_ms(uint32_t ms) {
  return static_cast<int32_t>(std::min<uint32_t>(ms, std::numeric_limits<int32_t>::max()));
}

// The interface that answered the metadata request, opened once for every
// chunk on the report path its lengths call for; closed when destroyed.
class ChunkLink {
 public:
  // Picks the transport once, from the interface's report lengths: both must fit a short report
  // for the worker path, otherwise raw handles are used. Either way exchange_ hides the choice, so
  // read_chunk sees one call with one error form.
  static Result<ChunkLink> open(const std::string& path) {
    const auto lengths = hid_transport::report_lengths_for_path(path);
    ChunkLink link;
    if (lengths.input <= hid_transport::kShortReport && lengths.output <= hid_transport::kShortReport) {
      auto device = hid_transport::hid_worker_open(path);
      if (!device) return Err(device.error().text());
      // std::function requires a callable that can be copied, so the handle sits behind a
      // shared_ptr: copies of the closure share one open device, which goes when the last of them
      // does.
      auto opened = std::make_shared<hid_transport::OpenedHidDevice>(std::move(*device));
      link.exchange_ = [opened, lengths](std::span<const uint8_t> payload, int32_t timeout_ms)
          -> Result<std::vector<uint8_t>> {
        auto reply = hid_transport::hid_exchange(*opened, kScreenCommand, kReceiverTarget, payload, timeout_ms,
                                                 lengths.input, lengths.output);
        if (!reply) return Err(reply.error().text());
        return std::move(reply->payload);
      };
      return link;
    }
    auto handles = hid_transport::open_raw_hid_handles(path, lengths.input, lengths.output);
    // Raw errors are plain text and get the prefix here, while the worker's errors bring their own
    // through text().
    if (!handles) return Err("hid worker error: " + handles.error());
    auto opened = std::make_shared<hid_transport::RawHidHandles>(std::move(*handles));
    link.exchange_ = [opened](std::span<const uint8_t> payload, int32_t timeout_ms) -> Result<std::vector<uint8_t>> {
      auto reply = hid_transport::hid_exchange_raw(*opened, kScreenCommand, kReceiverTarget, payload, timeout_ms);
      if (!reply) return Err("hid worker error: " + reply.error());
      return std::move(reply->payload);
    };
    return link;
  }

  Result<std::vector<uint8_t>> exchange(std::span<const uint8_t> payload, int32_t timeout_ms) {
    return exchange_(payload, timeout_ms);
  }

 private:
  std::function<Result<std::vector<uint8_t>>(std::span<const uint8_t>, int32_t)> exchange_;
};

// One chunk with its four attempts: the data, or the fourth attempt's text.
Result<std::vector<uint8_t>> read_chunk(ChunkLink& link, const CaptureMetadata& meta, uint16_t index,
                                        int32_t timeout_ms) {
  const uint64_t offset = static_cast<uint64_t>(index) * kChunkBytes;
  // Reached when the metadata announces more chunks than its bytes fill. It fails before a request
  // is sent, and the subtraction below cannot wrap.
  if (offset >= meta.totalBytes) {
    return Err(fmt::format("capture chunk offset out of range: index={} offset={} total={}", index, offset,
                           meta.totalBytes));
  }
  // A full chunk, or what is left for the final one.
  const uint64_t expected = std::min<uint64_t>(kChunkBytes, meta.totalBytes - offset);
  const uint8_t request[4] = {kOpChunk, meta.captureId, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
  std::string failure;
  // Each kind of failure, from a failed exchange to a wrong length, uses up one attempt and sends
  // the same request again. Only the latest failure text is kept.
  for (int attempt = 1; attempt <= kChunkAttempts; ++attempt) {
    auto reply = link.exchange(request, timeout_ms);
    auto attempt_text = [&](std::string_view reason) {
      return fmt::format("capture chunk read failed: index={}, {}, attempt {}/{}", index, reason, attempt,
                         kChunkAttempts);
    };
    if (!reply) {
      failure = attempt_text(reply.error());
      continue;
    }
    const auto& p = *reply;
    // The size test must stay first, because the id here and the index below are read from the
    // four header bytes. The id ties the chunk to this capture.
    if (p.size() < 4 || p[0] != kOpChunk || p[1] != meta.captureId) {
      failure = attempt_text("bad UI capture chunk");
      continue;
    }
    if (const uint16_t got = u16_at(p, 2); got != index) {
      failure = attempt_text(fmt::format("capture chunk index mismatch: got {}, expected {}", got, index));
      continue;
    }
    // The length must match exactly, as chunks are appended without gaps and a short one would
    // shift all later pixels.
    if (p.size() - 4 != expected) {
      failure = fmt::format("capture chunk length mismatch: index={}, got {}, expected {}, attempt {}/{}", index,
                            p.size() - 4, expected, attempt, kChunkAttempts);
      continue;
    }
    return std::vector<uint8_t>(p.begin() + 4, p.end());
  }
  return Err(std::move(failure));
}

// The raw bytes in chunk order, and the length of each chunk for the mismatch text.
struct Received {
  std::vector<uint8_t> buffer;
  std::vector<uint32_t> lengths;
};

Result<Received> read_all_chunks(ChunkLink& link, const CaptureMetadata& meta, int32_t timeout_ms,
                                 const Timings& timings) {
  Received got;
  // The metadata check has tied totalBytes to the screen's fixed size, so this reservation stays
  // small whatever the device reported.
  got.buffer.reserve(meta.totalBytes);
  got.lengths.reserve(meta.chunkCount);
  for (uint32_t index = 0; index < meta.chunkCount; ++index) {
    auto chunk = read_chunk(link, meta, static_cast<uint16_t>(index), timeout_ms);
    if (!chunk) return Err(std::move(chunk.error()));
    got.lengths.push_back(static_cast<uint32_t>(chunk->size()));
    got.buffer.insert(got.buffer.end(), chunk->begin(), chunk->end());
    // Pauses after each 32nd chunk, at indexes 31, 63 and so on, which includes the final chunk
    // when the count is a multiple of 32.
    if (index % 32 == 31) std::this_thread::sleep_for(timings.chunk_pause);
  }
  return got;
}

}  // namespace

Json to_json(const UiCaptureResult& r) {
  Json j = Json::object();
  j["path"] = r.path;
  j["metaPath"] = r.metaPath;
  j["label"] = r.label;
  j["width"] = r.width;
  j["height"] = r.height;
  j["rawWidth"] = r.rawWidth;
  j["rawHeight"] = r.rawHeight;
  j["format"] = r.format;
  j["orientation"] = r.orientation;
  j["totalBytes"] = r.totalBytes;
  j["chunkCount"] = r.chunkCount;
  j["crc32"] = r.crc32;
  j["elapsedMs"] = r.elapsedMs;
  j["requestedPath"] = r.requestedPath;
  j["actualPath"] = r.actualPath;
  return j;
}

// Catches nothing, so an exception from building or printing the JSON reaches the caller, whereas
// the pretty form turns it into an Err.
std::string capture_result_json(const UiCaptureResult& result) { return to_compact(to_json(result)); }

Result<std::string> capture_result_json_pretty(const UiCaptureResult& result) {
  try {
    return to_pretty(to_json(result));
  } catch (const std::exception& failure) {
    return Err(json_error_text(failure));
  }
}

std::string json_error_text(const std::exception& failure) { return failure.what(); }

// Fields are little-endian at fixed offsets, and bytes after the 18th are ignored. The order of
// the checks decides which message a reply with several faults gets: dimensions, format, chunk
// count, byte total, then shape.
Result<CaptureMetadata> check_capture_metadata(std::span<const uint8_t> p) {
  if (p.size() < 18 || p[0] != kOpMetadata) return Err("bad UI capture metadata");
  CaptureMetadata m;
  m.captureId = p[1];
  m.width = u16_at(p, 2);
  m.height = u16_at(p, 4);
  m.format = p[6];
  m.orientation = p[7];
  m.totalBytes = u32_at(p, 8);
  m.chunkCount = u16_at(p, 12);
  m.crc32 = u32_at(p, 14);
  if (m.width == 0 || m.height == 0) return Err("capture metadata has empty dimensions");
  if (m.format != 1) return Err(fmt::format("unsupported capture format: {}", m.format));
  if (m.chunkCount < 1 || m.chunkCount > kMaxChunkCount)
    return Err(fmt::format("invalid capture chunk count: {}", m.chunkCount));
  // Widened because the product is doubled below: 65535 × 65535 × 2 is 8589672450, beyond 32 bits.
  const uint64_t pixels = static_cast<uint64_t>(m.width) * m.height;
  if (m.totalBytes != pixels * 2)
    return Err(fmt::format("capture size mismatch: metadata={} expected={}", m.totalBytes, pixels * 2));
  // Only the screen's two shapes: the same pixel count in another shape
  // (147x252, 196x189) would be turned into a wrongly sized frame.
  const bool landscape = m.width == kScreenWidth && m.height == kScreenHeight;
  const bool portrait = m.width == kScreenHeight && m.height == kScreenWidth;
  if (!landscape && !portrait) {
    return Err(fmt::format("unsupported RX capture dimensions: {}x{}, expected {}x{} landscape", m.width, m.height,
                           kScreenWidth, kScreenHeight));
  }
  return m;
}

// Lists chunks of unexpected length as (index, got, expected), followed by the latest lengths,
// newest first: chunks of 50, 50 and 38 bytes end in last=[38, 50, 50].
std::string capture_length_summary(uint64_t got, const CaptureMetadata& meta, std::span<const uint32_t> lengths) {
  std::vector<std::string> anomalies;
  for (size_t i = 0; i < lengths.size() && anomalies.size() < kMaxAnomalies; ++i) {
    // The last announced chunk should hold the remainder. Signed arithmetic lets a chunk count
    // that is too high show up as a negative expectation instead of a huge wrapped number.
    const int64_t expected = i + 1 == meta.chunkCount
                                 ? static_cast<int64_t>(meta.totalBytes) - static_cast<int64_t>(i) * kChunkBytes
                                 : static_cast<int64_t>(kChunkBytes);
    if (static_cast<int64_t>(lengths[i]) != expected) anomalies.push_back(fmt::format("({}, {}, {})", i, lengths[i], expected));
  }
  std::vector<uint32_t> last;
  for (size_t i = lengths.size(); i > 0 && last.size() < kMaxLastLengths; --i) last.push_back(lengths[i - 1]);
  return fmt::format("capture length mismatch: got {}, expected {}, chunks={}, anomalies=[{}], last=[{}]", got,
                     meta.totalBytes, meta.chunkCount, fmt::join(anomalies, ", "), fmt::join(last, ", "));
}

// Three outcomes stay apart: the version cannot be read, it carries no capability field, or the
// field lacks the capture bit.
Status require_ui_capture_capability(const std::string& path, const Timings& timings) {
  auto version = device_service::read_device_version(path, kReceiverTarget, timings.device);
  if (!version) return Err(std::move(version.error()));
  if (!version->capabilities) return Err("current RX firmware does not report capabilities");
  if ((*version->capabilities & device_service::kCapabilityUiCapture) == 0)
    return Err("current RX firmware does not support HID UI capture");
  return {};
}

Result<UiCaptureResult> capture_ui_screen(const std::string& path, const std::optional<std::string>& label,
                                          uint32_t request_timeout_ms, const Timings& timings) {
  // Taken before the first exchange, so elapsedMs covers the transfer as well as the conversion
  // and the PNG.
  const auto started = SteadyClock::now();
  const int32_t timeout_ms = as_request_ms(request_timeout_ms);
  std::string requested_path = short_hid_path(path);

  // Metadata from the first candidate that answers at all.
  const uint8_t metadata_request[1] = {kOpMetadata};
  auto answered = request_first_answering(path, kScreenCommand, metadata_request, timeout_ms);
  if (!answered) return Err(std::move(answered.error()));
  // This may differ from `path`. The chunks are asked of this interface, and the result reports
  // both paths.
  const std::string answering = std::move(answered->path);
  const std::vector<uint8_t> reply = std::move(answered->payload);
  auto meta = check_capture_metadata(reply);
  if (!meta) return Err(std::move(meta.error()));

  // Lives outside the block so that the bytes outlast the link, which closes at the brace, before
  // the slower image and file work.
  Received got;
  {
    auto link = ChunkLink::open(answering);
    if (!link) return Err(std::move(link.error()));
    auto chunks = read_all_chunks(*link, *meta, timeout_ms, timings);
    if (!chunks) return Err(std::move(chunks.error()));
    got = std::move(*chunks);
  }
  return finish_capture(got.buffer, got.lengths, *meta, label, started, std::move(requested_path),
                        short_hid_path(answering));
}

// Needs no device, only the received bytes and their metadata. Files are written last, so a
// transfer that fails its length or CRC check leaves nothing on disk.
Result<UiCaptureResult> finish_capture(std::span<const uint8_t> buffer, std::span<const uint32_t> lengths,
                                       const CaptureMetadata& meta, const std::optional<std::string>& label,
                                       SteadyClock::time_point started, std::string requested_path,
                                       std::string actual_path) {
  UiCaptureResult result;
  result.requestedPath = std::move(requested_path);
  // Only a short buffer stops here. A longer one goes on to the CRC over all its bytes and then to
  // the exact length check in rgb565le_to_rgba.
  if (buffer.size() < meta.totalBytes) return Err(capture_length_summary(buffer.size(), meta, lengths));
  const uint32_t crc = capture_crc32(buffer);
  if (crc != meta.crc32) return Err(fmt::format("capture crc32 mismatch: got 0x{:08x}, expected 0x{:08x}", crc, meta.crc32));

  auto rgba = rgb565le_to_rgba(buffer, meta.width, meta.height);
  if (!rgba) return Err(std::move(rgba.error()));
  // Chosen from the raw sides, before any turn: a 126 × 294 image with code 0 gets code 1 and
  // comes out as 294 × 126.
  const uint8_t orientation = normalize_orientation(meta.orientation, meta.width, meta.height);
  // An upright image needs no turn, and no copy either.
  auto turned = orientation == 0 ? Result<TurnedImage>(TurnedImage{std::move(*rgba), meta.width, meta.height})
                                 : rotate_capture(*rgba, meta.width, meta.height, orientation);
  if (!turned) return Err(std::move(turned.error()));

  result.label = sanitize_capture_label(label ? std::string_view(*label) : kDefaultLabel);
  auto dir = ensure_capture_dir();
  if (!dir) return Err(std::move(dir.error()));
  // The PNG goes first because creating it claims the stem; the sidecar then uses the JSON name
  // returned with it.
  auto written = write_capture_files(*dir, result.label, turned->rgba, turned->width, turned->height);
  if (!written) return Err(std::move(written.error()));

  // Measured here because the value goes into the sidecar, so writing the sidecar is not included.
  result.elapsedMs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count());
  result.path = written->png.string();
  result.metaPath = written->json.string();
  // The turned sides are the metadata's 16-bit sides, swapped at most, so the cast loses nothing.
  result.width = static_cast<uint16_t>(turned->width);
  result.height = static_cast<uint16_t>(turned->height);
  result.rawWidth = meta.width;
  result.rawHeight = meta.height;
  result.format = "rgb565le";
  // The code that was applied, which can differ from the one the device sent.
  result.orientation = orientation;
  result.totalBytes = meta.totalBytes;
  result.chunkCount = meta.chunkCount;
  result.crc32 = crc;
  result.actualPath = std::move(actual_path);

  // The sidecar replaces a file of its name; the PNG stays when it fails.
  auto pretty = capture_result_json_pretty(result);
  if (!pretty) return Err(std::move(pretty.error()));
  if (auto error = write_file_atomic(written->json, *pretty, IfExists::Replace))
    return Err("write capture metadata failed: " + os_error_text(error));
  return result;
}

Result<UiCaptureResult> capture_ui_screen_guarded(const std::string& path, std::string_view guard_label,
                                                  const UiCaptureRequest& request, const Timings& timings) {
  // The guard is a local and is held until return, so it spans both the capability check and the
  // whole capture.
  auto guard = device_service::DeviceCommandGuard::acquire(path, guard_label, timings.device.guard);
  if (!guard) return Err(std::move(guard.error()));
  if (auto gate = require_ui_capture_capability(path, timings); !gate) return Err(std::move(gate.error()));
  return capture_ui_screen(path, request.label, request.requestTimeoutMs, timings);
}

Result<UiCaptureResult> ui_capture_job(std::string_view label, std::chrono::milliseconds wait,
                                       UiCaptureRequest request, const Timings& timings) {
  // The closure owns the request and a copy of the timings, so it does not depend on this call's
  // arguments staying alive.
  return device_service::run_device_job(label, wait, [request = std::move(request), timings] {
    return capture_ui_screen_guarded(request.path, "ui capture", request, timings);
  });
}

}  // namespace dz::ui_capture_service
