/*
 * Names and stores captures under the per-user data folder. A label passes through
 * map_label_chars, collapse_and_trim and a length cut, and is joined to a time stamp to give the
 * stem that the PNG and its sidecar share. write_capture_files then tries to publish the PNG under
 * that stem, and the name_taken flag from write_capture_png tells it whether a new stamp can help
 * or the failure is final. The existing PNG files are the only record of which names are in use,
 * so no lock or counter is kept here.
 */
#include "ui_capture_service/capture_files.hpp"

#include <cerrno>
#include <thread>
#include <fmt/format.h>

#include "app_log/app_dirs.hpp"
#include "common/atomic_file.hpp"
#include "common/clock.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace dz::ui_capture_service {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCapturesFolder = "captures";
constexpr size_t kLabelChars = 48;
// A name already taken in the same millisecond is tried again with a fresh
// time stamp; the clock moves on within a few of these.
constexpr int kNameAttempts = 2000;

// '_' is not listed because the caller replaces a refused character with '_', which leaves an
// underscore as it was.
bool keeps(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Errors that arise while the bytes go out, not while the file is made.
bool is_write_failure(const std::error_code& error) {
  switch (error.value()) {
    case ENOSPC:
    case EIO:
    case EDQUOT:
    case EFBIG:
      return true;
    default:
      return false;
  }
}

}  // namespace

fs::path capture_dir() { return app_log::app_data_dir() / kCapturesFolder; }

Result<fs::path> ensure_capture_dir() {
  // app_log makes the per-user data folder (private when this program makes
  // it) and the captures folder in it, which is capture_dir().
  if (auto made = app_log::ensure_app_subdir(kCapturesFolder); !made) {
    // Callers pass this text on unchanged, so the prefix is added once, here.
    return Err("create capture dir failed: " + made.error());
  }
  return capture_dir();
}

Result<std::string> get_capture_dir() {
  auto dir = ensure_capture_dir();
  if (!dir) return Err(std::move(dir.error()));
  return utf8::decode_lossy(dir->string());
}

Status open_capture_dir(platform::Launcher& launcher) {
  auto dir = ensure_capture_dir();
  if (!dir) return Err(std::move(dir.error()));
  if (auto opened = launcher.open_folder(*dir); !opened) return Err("open capture dir failed: " + opened.error());
  return {};
}

std::string map_label_chars(std::string_view text) {
  // Every scalar value counts once, so invalid bytes are decoded first (each
  // maximal invalid run becomes one replacement character, hence one '_').
  const std::string valid = utf8::decode_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    // The lead byte gives the length of the sequence: 0xE4 is below 0xF0, so three bytes are
    // skipped and one '_' is written. This relies on the decoding above, since a stray
    // continuation byte would be taken for a two-byte lead.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(length == 1 && keeps(lead) ? valid[i] : '_');
    i += length;
  }
  return out;
}

std::string collapse_and_trim(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_' && !out.empty() && out.back() == '_') continue;
    out.push_back(c);
  }
  // Runs are already single here, so at most one '_' goes from each end: "__a__b__" is "_a_b_" at
  // this point and leaves as "a_b".
  const size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  const size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

std::string sanitize_capture_label(std::string_view text) {
  std::string cleaned = collapse_and_trim(map_label_chars(text));
  if (cleaned.empty()) return std::string(kDefaultLabel);
  // The cleaned text is pure ASCII, so 48 characters are also 48 bytes of file name.
  return utf8::take_chars(cleaned, kLabelChars);
}

std::string capture_timestamp_at(int64_t unix_ms) {
  // Without the clamp a negative time would put minus signs into both parts, as division and
  // remainder keep the sign: -1500 would give -1 and -500.
  if (unix_ms < 0) unix_ms = 0;
  return fmt::format("{}_{:03}", unix_ms / 1000, unix_ms % 1000);
}

std::string capture_timestamp() { return capture_timestamp_at(unix_millis()); }

std::expected<void, PngWriteError> write_capture_png(const fs::path& path, std::span<const uint8_t> rgba,
                                                     uint32_t width, uint32_t height) {
  // Encoding comes first, so an image that cannot be encoded fails before the disk is touched.
  auto encoded = encode_rgba_png(rgba, width, height);
  if (!encoded) return std::unexpected(PngWriteError{std::move(encoded.error())});
  const std::error_code error = write_file_atomic(path, *encoded, IfExists::Fail);
  if (!error) return {};
  if (error == std::errc::file_exists) {
    return std::unexpected(PngWriteError{"create png failed: " + os_error_text(error), true});
  }
  const char* prefix = is_write_failure(error) ? "write png failed: " : "create png failed: ";
  return std::unexpected(PngWriteError{prefix + os_error_text(error)});
}

Result<CaptureFileNames> write_capture_files(const fs::path& dir, std::string_view label,
                                             std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                             const std::function<std::string()>& timestamp) {
  std::string last;
  // Each try asks for a new stamp and so builds a new stem. Only the PNG's name is claimed; the
  // JSON path is merely derived from it and not looked up. An error other than a taken name ends
  // the loop at once, and when the tries run out the last collision's text is returned.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string stem = timestamp() + "_" + std::string(label);
    CaptureFileNames names{dir / (stem + ".png"), dir / (stem + ".json")};
    auto written = write_capture_png(names.png, rgba, width, height);
    if (written) return names;
    if (!written.error().name_taken) return Err(std::move(written.error().text));
    last = std::move(written.error().text);
    std::this_thread::yield();
  }
  return Err(std::move(last));
}

}  // namespace dz::ui_capture_service
