#pragma once
// The UI batch runner: runs a manifest's screen steps against the receiver
// one after another and leaves a folder with a copy of every capture, filed
// by section, and "batch_report.json".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli_options.hpp"
#include "common/result.hpp"
#include "ui_capture_service/screen_capture.hpp"
#include "ui_capture_service/timings.hpp"

namespace dz::ui_batch {

struct UiBatchTimings {
  std::chrono::milliseconds capture_wait{120000};
  std::chrono::milliseconds input_wait{3000};
  uint32_t capture_request_ms = 900;
  std::chrono::milliseconds default_wait{250};
  ui_capture_service::Timings screen{};
};

// What the command line hands the runner.
struct UiBatchContext {
  // The receiver's interface path from `--device-path` as given, or the
  // caller's device pick when none is given.
  std::function<Result<std::string>(const std::optional<std::string>& device_path)> choose_receiver;
  // One whole result line, without its line feed; an error (the line could
  // not be written) ends the run with its text.
  std::function<Status(const std::string&)> out;
  UiBatchTimings timings{};
  // The wall clock of the default folder's name, in milliseconds since 1970.
  std::function<int64_t()> unix_ms;
};

// The arguments after the mode name. Success, or the run's error text.
Status run_ui_batch(std::span<const std::string> args, const UiBatchContext& ctx);

// The runner's options, as its scan reads them, for the help.
std::vector<cli::OptionDoc> ui_batch_option_docs();

// ASCII letters, digits and '-' stay, everything else becomes '_', runs of
// '_' become one, '_' trimmed, "item" when empty, at most 64 characters.
std::string sanitize_batch_name(std::string_view name);

struct CaptureCopies {
  std::string png;
  std::string json;
};

// Copies a capture's two files to
// "{output}/01_captures/{section}/{number:03}_{label}.png|.json".
Result<CaptureCopies> copy_capture_to_section(const std::filesystem::path& output_dir,
                                              const ui_capture_service::UiCaptureResult& capture,
                                              std::string_view section, std::string_view label, uint64_t number);

}  // namespace dz::ui_batch
