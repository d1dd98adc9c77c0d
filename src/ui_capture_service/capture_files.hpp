#pragma once
// What a capture keeps on disk: the per-user captures folder, the cleaned
// label and time stamp of the file names, and the PNG file itself.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/process/launcher.hpp"

namespace dz::ui_capture_service {

// The captures folder under the per-user data folder; creates nothing.
std::filesystem::path capture_dir();

// Creates the captures folder with its missing parents and answers
// capture_dir(): "create capture dir failed: {}".
Result<std::filesystem::path> ensure_capture_dir();

// get_capture_dir: the folder, created when missing, as text.
Result<std::string> get_capture_dir();

// open_capture_dir: creates the folder, then shows it in the file manager
// without waiting ("open capture dir failed: {}").
Status open_capture_dir(platform::Launcher& launcher);

// ASCII letters, digits and '-' stay; every other character becomes one '_'.
std::string map_label_chars(std::string_view text);

// Runs of "_" made one and "_" trimmed from both ends (shared with the batch
// runner's names).
std::string collapse_and_trim(std::string text);

// The label of a capture that names none, and of one whose label cleans to nothing.
inline constexpr std::string_view kDefaultLabel = "rx_ui";

// The label cleaned for a file name: runs of '_' made one, '_' trimmed from
// both ends, at most 48 characters, kDefaultLabel when nothing is left.
std::string sanitize_capture_label(std::string_view text);

// "{seconds}_{millis:03}" of a wall-clock time in milliseconds since 1970
// (a time before 1970 gives "0_000").
std::string capture_timestamp_at(int64_t unix_ms);
// The same for now: the time stamp of a capture's file names.
std::string capture_timestamp();

// A complete PNG stream of 8-bit RGBA pixels (colour type 6, not interlaced),
// rows top to bottom: "write png failed: {}" with the encoder's message.
Result<std::string> encode_rgba_png(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// Encodes the image whole and publishes it under `path` only when no file of
// that name exists yet, so that nothing ever replaces another capture and a
// failed write leaves nothing under the final name. "create png failed: {}"
// when the file cannot be created (name_taken for a name in use), "write png
// failed: {}" when the encoder or the write fails.
struct PngWriteError {
  std::string text;
  bool name_taken = false;
};
std::expected<void, PngWriteError> write_capture_png(const std::filesystem::path& path,
                                                     std::span<const uint8_t> rgba, uint32_t width,
                                                     uint32_t height);

// The two files of one capture.
struct CaptureFileNames {
  std::filesystem::path png;
  std::filesystem::path json;
};

// Writes the image with write_capture_png as "{timestamp}_{label}.png" in the
// folder and names its sidecar beside it; while the name belongs to another
// capture, a fresh time stamp is taken (`timestamp` is capture_timestamp but
// for tests). A bounded number of tries.
Result<CaptureFileNames> write_capture_files(const std::filesystem::path& dir, std::string_view label,
                                             std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                             const std::function<std::string()>& timestamp = capture_timestamp);

}  // namespace dz::ui_capture_service
