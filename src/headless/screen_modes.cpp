// --headless-ui-input, --headless-ui-capture, --headless-ui-state and
// --headless-ui-batch: the receiver's screen from the command line.
#include <fmt/format.h>
#include <vector>

#include "headless/modes.hpp"
#include "headless/number_parse.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "ui_batch/ui_batch.hpp"
#include "ui_capture_service/screen_capture.hpp"
#include "ui_capture_service/ui_input.hpp"
#include "ui_capture_service/ui_state.hpp"

namespace dz::headless {

namespace ucs = ui_capture_service;

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kReceiver = 1;
constexpr auto kInputWait = 3000ms;
constexpr auto kStateWait = 3000ms;
constexpr uint64_t kDefaultTotalTimeoutMs = 120000;
constexpr uint16_t kDefaultChunkTimeoutMs = 900;
constexpr std::string_view kDefaultCaptureLabel = "headless_rx_ui";

ucs::Timings screen_timings(const ModeContext& ctx) {
  ucs::Timings t;
  t.device = ctx.timings.device;
  return t;
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

Result<uint16_t> parse_coordinate(std::string_view part) {
  auto value = parse_unsigned<uint16_t>(trim_blanks(part));
  if (!value) return Err(fmt::format("bad swipe coordinate '{}': {}", part, value.error()));
  return value;
}

Status headless_ui_input(ModeArgs args, const ModeContext& ctx) {
  std::optional<uint16_t> x, y;
  std::optional<std::array<uint16_t, 4>> swipe;
  std::optional<std::string> gesture, device_path;
  bool force = false;
  auto coordinate = [](std::string_view name, std::optional<uint16_t>& into) -> OptionSpec {
    return {name, true, [name, &into](std::optional<std::string_view> value) -> Status {
              auto parsed = parse_u16_option(name, value);
              if (!parsed) return Err(std::move(parsed.error()));
              into = *parsed;
              return {};
            }};
  };
  const std::vector<OptionSpec> specs{
      coordinate("--x", x),
      coordinate("--y", y),
      {"--tap", true,
       [&](std::optional<std::string_view> value) -> Status {
         if (!value) return Err("--tap requires x,y");
         const size_t comma = value->find(',');
         if (comma == std::string_view::npos) return Err("--tap expects x,y");
         auto tx = parse_unsigned<uint16_t>(value->substr(0, comma));
         if (!tx) return Err(std::move(tx.error()));
         auto ty = parse_unsigned<uint16_t>(value->substr(comma + 1));
         if (!ty) return Err(std::move(ty.error()));
         x = *tx;
         y = *ty;
         return {};
       }},
      {"--swipe", true,
       [&](std::optional<std::string_view> value) -> Status {
         if (!value) return Err("--swipe requires x0,y0,x1,y1");
         std::vector<std::string_view> parts;
         for (size_t start = 0;;) {
           const size_t comma = value->find(',', start);
           parts.push_back(value->substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
           if (comma == std::string_view::npos) break;
           start = comma + 1;
         }
         if (parts.size() != 4) return Err("--swipe requires x0,y0,x1,y1");
         std::array<uint16_t, 4> values{};
         for (size_t i = 0; i < 4; ++i) {
           auto parsed = parse_coordinate(parts[i]);
           if (!parsed) return Err(std::move(parsed.error()));
           values[i] = *parsed;
         }
         swipe = values;
         return {};
       }},
      text_option("--gesture", gesture),
      flag_option("--force", force),
      text_option("--device-path", device_path)};
  if (auto scanned = scan_options(args, specs); !scanned) return scanned;

  ucs::UiInputAction action;
  if (gesture) {
    action.kind = "gesture";
    action.gesture = gesture;
  } else if (swipe) {
    action.kind = "swipe";
    action.x = (*swipe)[0];
    action.y = (*swipe)[1];
    action.x2 = (*swipe)[2];
    action.y2 = (*swipe)[3];
  } else {
    action.kind = "tap";
    action.x = x;
    action.y = y;
  }
  auto path = ctx.choose_device_path(device_path, kReceiver);
  if (!path) return Err(std::move(path.error()));
  auto sent = ucs::ui_input_job("UI input", kInputWait, ucs::UiInputRequest{*path, std::move(action), force},
                                screen_timings(ctx));
  if (!sent) return Err(std::move(sent.error()));
  ctx.out(json_line("HEADLESS_UI_INPUT_JSON", ucs::ui_input_result_json(*sent)));
  ctx.out(ResultLine("HEADLESS_UI_INPUT_OK")
              .field("path", short_hid_path(*path))
              .field("actual", sent->actualPath)
              .field("action", sent->action)
              .text());
  return {};
}

Status headless_ui_capture(ModeArgs args, const ModeContext& ctx) {
  std::optional<std::string> label{std::string(kDefaultCaptureLabel)}, device_path;
  uint16_t chunk_timeout_ms = kDefaultChunkTimeoutMs;
  uint64_t total_timeout_ms = kDefaultTotalTimeoutMs;
  const std::vector<OptionSpec> specs{
      text_option("--label", label),
      {"--chunk-timeout-ms", true,
       [&](std::optional<std::string_view> value) -> Status {
         auto parsed = parse_u16_option("--chunk-timeout-ms", value);
         if (!parsed) return Err(std::move(parsed.error()));
         chunk_timeout_ms = *parsed;
         return {};
       }},
      {"--total-timeout-ms", true,
       [&](std::optional<std::string_view> value) -> Status {
         if (!value) return Err("--total-timeout-ms requires a value");
         auto parsed = parse_unsigned<uint64_t>(*value);
         if (!parsed) return Err(fmt::format("bad --total-timeout-ms '{}': {}", *value, parsed.error()));
         total_timeout_ms = *parsed;
         return {};
       }},
      text_option("--device-path", device_path)};
  if (auto scanned = scan_options(args, specs); !scanned) return scanned;

  auto path = ctx.choose_device_path(device_path, kReceiver);
  if (!path) return Err(std::move(path.error()));
  auto captured = ucs::ui_capture_job("UI capture", ucs::saturating_wait(total_timeout_ms),
                                      ucs::UiCaptureRequest{*path, label, chunk_timeout_ms}, screen_timings(ctx));
  if (!captured) return Err(std::move(captured.error()));
  const auto& r = *captured;
  ctx.out(json_line("HEADLESS_UI_CAPTURE_JSON", ucs::capture_result_json(r)));
  ctx.out(ResultLine("HEADLESS_UI_CAPTURE_OK")
              .field("path", short_hid_path(*path))
              .field("png", r.path)
              .formatted("size", fmt::format("{}x{}", r.width, r.height))
              .formatted("raw", fmt::format("{}x{}", r.rawWidth, r.rawHeight))
              .field("chunks", static_cast<uint64_t>(r.chunkCount))
              .formatted("crc32", fmt::format("0x{:08x}", r.crc32))
              .field("elapsedMs", r.elapsedMs)
              .text());
  return {};
}

Status headless_ui_state(ModeArgs args, const ModeContext& ctx) {
  std::optional<std::string> device_path;
  const std::vector<OptionSpec> specs{text_option("--device-path", device_path)};
  if (auto scanned = scan_options(args, specs); !scanned) return scanned;

  auto path = ctx.choose_device_path(device_path, kReceiver);
  if (!path) return Err(std::move(path.error()));
  auto state = ucs::ui_state_job("UI state", kStateWait, *path, screen_timings(ctx));
  if (!state) return Err(std::move(state.error()));
  ctx.out(json_line("HEADLESS_UI_STATE_JSON", ucs::ui_state_json(*state)));
  ctx.out(ResultLine("HEADLESS_UI_STATE_OK")
              .field("path", short_hid_path(*path))
              .field("view", static_cast<uint64_t>(state->focusedView))
              .formatted("flags", fmt::format("0x{:02x}", state->flags))
              .text());
  return {};
}

Status headless_ui_batch(ModeArgs args, const ModeContext& ctx) {
  ui_batch::UiBatchContext batch;
  batch.find_receiver = [&ctx]() -> Result<std::string> {
    auto found = ctx.find_device(kReceiver);
    if (!found) return Err(std::move(found.error()));
    return std::move(found->path);
  };
  batch.out = ctx.out;
  batch.timings.screen = screen_timings(ctx);
  return ui_batch::run_ui_batch(args, batch);
}

}  // namespace dz::headless
