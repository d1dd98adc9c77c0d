// --headless-ui-input, --headless-ui-capture, --headless-ui-state and
// --headless-ui-batch: the receiver's screen from the command line.
#include <fmt/format.h>
#include <array>
#include <vector>

#include "headless/modes.hpp"
#include "common/text_trim.hpp"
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

// Passed to ctx.choose_device_path as the target by all four modes. None of them has a --target
// option, so giving one ends as "unknown argument: --target".
constexpr uint8_t kReceiver = 1;
// The waits of the input and state jobs are fixed here. Only the capture lets the command line
// change how long it may take.
constexpr auto kInputWait = 3000ms;
constexpr auto kStateWait = 3000ms;
// The help texts in kUiCaptureOptions repeat this value, the chunk timeout and the label below as
// literals, so a change here has to be made there too or the help gives the wrong default.
constexpr uint64_t kDefaultTotalTimeoutMs = 120000;
constexpr uint16_t kDefaultChunkTimeoutMs = 900;
constexpr std::string_view kDefaultCaptureLabel = "headless_rx_ui";

// Takes over the device timings from the context and leaves the other fields of ucs::Timings at
// their defaults. The input, capture, state and batch modes all get their timings here, so they
// stay alike.
ucs::Timings screen_timings(const ModeContext& ctx) {
  ucs::Timings t;
  t.device = ctx.timings.device;
  return t;
}

// Holds what was given, not yet which action is sent: a gesture, a swipe and a tap can all be set
// at once, and headless_ui_input picks one. x and y are separate optionals because --x and --y
// arrive as two options, and one may be missing.
struct UiInputOptions {
  std::optional<uint16_t> x, y;
  std::optional<std::array<uint16_t, 4>> swipe;
  std::optional<std::string> gesture, device_path;
  bool force = false;
};

// The name is used for the missing-value text, as in "--x requires a value"; a number that is too
// large gives the bare parser text without the name. On failure the target keeps what it held.
Status store_coordinate(std::string_view name, std::optional<uint16_t>& into, std::optional<std::string_view> value) {
  auto parsed = parse_u16_option(name, value);
  if (!parsed) return Err(std::move(parsed.error()));
  into = *parsed;
  return {};
}

// Splits at the first comma only and takes everything after it as y. "1,2,3" therefore gives y =
// "2,3" and fails as an invalid digit, not as a wrong count. Nothing is trimmed, so "10, 20" fails
// at the blank, while --swipe accepts blanks around its numbers.
Status store_tap(UiInputOptions& o, std::optional<std::string_view> value) {
  if (!value) return Err("--tap requires x,y");
  const size_t comma = value->find(',');
  if (comma == std::string_view::npos) return Err("--tap expects x,y");
  auto tx = parse_unsigned<uint16_t>(value->substr(0, comma));
  if (!tx) return Err(std::move(tx.error()));
  auto ty = parse_unsigned<uint16_t>(value->substr(comma + 1));
  if (!ty) return Err(std::move(ty.error()));
  // Stored only after both numbers have parsed. A later --x or --y replaces its half, and a later
  // --tap replaces both, since they share these fields.
  o.x = *tx;
  o.y = *ty;
  return {};
}

// Splits at every comma and counts the parts before reading any number. "1,2,3" gets the usage
// text, while "1,2,,4" has four parts and fails on the empty third one with a text that names it.
Status store_swipe(UiInputOptions& o, std::optional<std::string_view> value) {
  if (!value) return Err("--swipe requires x0,y0,x1,y1");
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t comma = value->find(',', start);
    // The last part runs to the end of the text. A trailing comma adds an empty part: "1,2,3,"
    // passes the count of four and then fails as a bad coordinate ''.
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
  o.swipe = values;
  return {};
}

// "down, up, left, right, back, home": the names the input knows.
const std::string& gesture_values() {
  // Built once, on the first call, and kept until the program ends. The option table takes its
  // text from this reference while it is being initialised, so the string must not be a temporary.
  static const std::string names = [] {
    std::string out;
    // The separator goes before a name and is left out while the result is still empty, so the
    // list has no leading or trailing comma.
    for (std::string_view name : ucs::ui_gesture_names()) out += fmt::format("{}{}", out.empty() ? "" : ", ", name);
    return out;
  }();
  return names;
}

// The same table drives the scan in headless_ui_input and the help in ui_input_mode, so an option
// cannot be accepted without being documented. A handler gets no value when the option's text is
// missing and must cope with that. The array size is written out: one row too many does not
// compile, while one too few leaves an empty entry at the end.
const std::array<cli::Option<UiInputOptions>, 7> kUiInputOptions{{
    {{"--tap", "X,Y", "a tap at x, y (sets --x and --y)", "two numbers 0 to 65535, no blanks"}, store_tap},
    {{"--swipe", "X0,Y0,X1,Y1", "a swipe from x0, y0 to x1, y1", "four numbers 0 to 65535"}, store_swipe},
    {{"--gesture", "NAME", "a named gesture; wins over --swipe and a tap", gesture_values()},
     &cli::store_text<&UiInputOptions::gesture>},
    {{"--x", "X", "the tap's x", "0 to 65535"},
     [](UiInputOptions& o, std::optional<std::string_view> v) { return store_coordinate("--x", o.x, v); }},
    {{"--y", "Y", "the tap's y", "0 to 65535"},
     [](UiInputOptions& o, std::optional<std::string_view> v) { return store_coordinate("--y", o.y, v); }},
    {{"--force", {}, "send even when the receiver does not report screen capture support"},
     &cli::set_flag<&UiInputOptions::force>},
    {kReceiverPathDoc, &cli::store_text<&UiInputOptions::device_path>},
}};

// The label has three states: the default below when --label is absent, the given text, or empty
// when --label comes without a text. The empty state is passed on to the capture, which then uses
// its own label.
struct UiCaptureOptions {
  std::optional<std::string> label{std::string(kDefaultCaptureLabel)};
  std::optional<std::string> device_path;
  uint16_t chunk_timeout_ms = kDefaultChunkTimeoutMs;
  uint64_t total_timeout_ms = kDefaultTotalTimeoutMs;
};

const std::array<cli::Option<UiCaptureOptions>, 4> kUiCaptureOptions{{
    {{"--label", "TEXT", "the label in the capture's file names", {},
      "headless_rx_ui; a missing TEXT gives the capture's own label, rx_ui"},
     &cli::store_text<&UiCaptureOptions::label>},
    {{"--chunk-timeout-ms", "MS", "how long each HID request of the capture may take", "0 to 65535", "900"},
     [](UiCaptureOptions& o, std::optional<std::string_view> v) -> Status {
       auto parsed = parse_u16_option("--chunk-timeout-ms", v);
       if (!parsed) return Err(std::move(parsed.error()));
       o.chunk_timeout_ms = *parsed;
       return {};
     }},
    {{"--total-timeout-ms", "MS", "how long the whole capture may take", "a whole number of milliseconds",
      "120000"},
     [](UiCaptureOptions& o, std::optional<std::string_view> v) -> Status {
       // Parsed here and not with parse_u16_option because the range is 64 bits wide; even the
       // default of 120000 would not fit into 65535. Unlike the chunk timeout, a bad number is
       // reported with the option's name and the text given.
       if (!v) return Err("--total-timeout-ms requires a value");
       auto parsed = parse_unsigned<uint64_t>(*v);
       if (!parsed) return Err(fmt::format("bad --total-timeout-ms '{}': {}", *v, parsed.error()));
       o.total_timeout_ms = *parsed;
       return {};
     }},
    {kReceiverPathDoc, &cli::store_text<&UiCaptureOptions::device_path>},
}};

struct UiStateOptions {
  std::optional<std::string> device_path;
};

const std::array<cli::Option<UiStateOptions>, 1> kUiStateOptions{{
    {kReceiverPathDoc, &cli::store_text<&UiStateOptions::device_path>},
}};

}  // namespace

// Trims ASCII blanks and tabs before parsing, so " 12\t" gives 12. The error quotes the part as it
// was given, blanks included, which shows the user the exact piece of the list that failed. It has
// external linkage so that the tests can call it directly.
Result<uint16_t> parse_coordinate(std::string_view part) {
  auto value = parse_unsigned<uint16_t>(text::trim(part, text::Blanks::ascii));
  if (!value) return Err(fmt::format("bad swipe coordinate '{}': {}", part, value.error()));
  return value;
}

Status headless_ui_input(ModeArgs args, const ModeContext& ctx) {
  UiInputOptions o;
  // Scanning comes first, so a bad option ends the mode before a device is looked for.
  if (auto scanned = cli::scan_options<UiInputOptions>(args, kUiInputOptions, o); !scanned) return scanned;

  ucs::UiInputAction action;
  // The order of these branches is the precedence stated in the mode's help: gesture, then swipe,
  // then tap. The losing options are dropped without a message. The gesture's name is not checked
  // here; an unknown one such as "Home" is refused by the input job.
  if (o.gesture) {
    action.kind = "gesture";
    action.gesture = o.gesture;
  } else if (o.swipe) {
    action.kind = "swipe";
    action.x = (*o.swipe)[0];
    action.y = (*o.swipe)[1];
    action.x2 = (*o.swipe)[2];
    action.y2 = (*o.swipe)[3];
  } else {
    // The tap is also the fallback when no action was given, so x and y may be empty here. The
    // input job then refuses with "tap x is required" or "tap y is required" before anything is
    // sent.
    action.kind = "tap";
    action.x = o.x;
    action.y = o.y;
  }
  auto path = ctx.choose_device_path(o.device_path, kReceiver);
  if (!path) return Err(std::move(path.error()));
  // The path is copied into the request because the result line below still needs it; the action
  // is not used again and is moved.
  auto sent = ucs::ui_input_job("UI input", kInputWait, ucs::UiInputRequest{*path, std::move(action), o.force},
                                screen_timings(ctx));
  if (!sent) return Err(std::move(sent.error()));
  // The JSON line goes out before the OK line. If writing it fails, the mode ends with that error
  // and no OK line follows.
  if (auto w = ctx.out(json_line("HEADLESS_UI_INPUT_JSON", ucs::ui_input_result_json(*sent))); !w) return w;
  return ctx.out(ResultLine("HEADLESS_UI_INPUT_OK")
                     .field("path", short_hid_path(*path))
                     .field("actual", sent->actualPath)
                     .field("action", sent->action)
                     .text());
}

Status headless_ui_capture(ModeArgs args, const ModeContext& ctx) {
  UiCaptureOptions o;
  if (auto scanned = cli::scan_options<UiCaptureOptions>(args, kUiCaptureOptions, o); !scanned) return scanned;

  auto path = ctx.choose_device_path(o.device_path, kReceiver);
  if (!path) return Err(std::move(path.error()));
  // The option accepts any 64-bit count, which is more than a signed millisecond duration can
  // hold, so it goes through saturating_wait instead of straight into a duration.
  auto captured = ucs::ui_capture_job("UI capture", ucs::saturating_wait(o.total_timeout_ms),
                                      ucs::UiCaptureRequest{*path, o.label, o.chunk_timeout_ms}, screen_timings(ctx));
  if (!captured) return Err(std::move(captured.error()));
  const auto& r = *captured;
  if (auto w = ctx.out(json_line("HEADLESS_UI_CAPTURE_JSON", ucs::capture_result_json(r))); !w) return w;
  // path= is the HID device and png= the written file, which are easily mixed up since the result
  // calls the file "path". The checksum is padded to eight hex digits: 0x1a2b prints as
  // 0x00001a2b.
  return ctx.out(ResultLine("HEADLESS_UI_CAPTURE_OK")
                     .field("path", short_hid_path(*path))
                     .field("png", r.path)
                     .formatted("size", fmt::format("{}x{}", r.width, r.height))
                     .formatted("raw", fmt::format("{}x{}", r.rawWidth, r.rawHeight))
                     .field("chunks", static_cast<uint64_t>(r.chunkCount))
                     .formatted("crc32", fmt::format("0x{:08x}", r.crc32))
                     .field("elapsedMs", r.elapsedMs)
                     .text());
}

Status headless_ui_state(ModeArgs args, const ModeContext& ctx) {
  UiStateOptions o;
  if (auto scanned = cli::scan_options<UiStateOptions>(args, kUiStateOptions, o); !scanned) return scanned;

  auto path = ctx.choose_device_path(o.device_path, kReceiver);
  if (!path) return Err(std::move(path.error()));
  auto state = ucs::ui_state_job("UI state", kStateWait, *path, screen_timings(ctx));
  if (!state) return Err(std::move(state.error()));
  if (auto w = ctx.out(json_line("HEADLESS_UI_STATE_JSON", ucs::ui_state_json(*state))); !w) return w;
  // The view is widened so that it prints as a plain number, and the flags are padded to two hex
  // digits: 5 prints as 0x05.
  return ctx.out(ResultLine("HEADLESS_UI_STATE_OK")
                     .field("path", short_hid_path(*path))
                     .field("view", static_cast<uint64_t>(state->focusedView))
                     .formatted("flags", fmt::format("0x{:02x}", state->flags))
                     .text());
}

// Scans no options itself: the arguments go on unread to run_ui_batch, which also supplies their
// help texts in ui_batch_mode. This function only lends it the context's output, timings and
// device choice.
Status headless_ui_batch(ModeArgs args, const ModeContext& ctx) {
  ui_batch::UiBatchContext batch;
  // Binds the target to the receiver, so the batch only has to supply an optional path. The
  // context is captured by reference and must live until run_ui_batch returns.
  batch.choose_receiver = [&ctx](const std::optional<std::string>& device_path) {
    return ctx.choose_device_path(device_path, kReceiver);
  };
  batch.out = ctx.out;
  batch.timings.screen = screen_timings(ctx);
  return ui_batch::run_ui_batch(args, batch);
}

// The spec is built on the first call and the same object is returned afterwards, as in the other
// mode functions. Its note on which action wins repeats the branch order in headless_ui_input and
// has to change with it.
const ModeSpec& ui_input_mode() {
  static const ModeSpec spec{"--headless-ui-input",
                             "sends a tap, swipe or gesture to the receiver's screen",
                             cli::docs_of<UiInputOptions>(kUiInputOptions),
                             {"One action is sent: a --gesture if given, else a --swipe, else a tap at --x, --y (or --tap)."},
                             headless_ui_input};
  return spec;
}

const ModeSpec& ui_capture_mode() {
  static const ModeSpec spec{
      "--headless-ui-capture",
      "captures the receiver's screen to PNG and JSON",
      cli::docs_of<UiCaptureOptions>(kUiCaptureOptions),
      {"The PNG and its JSON go to the captures folder of the per-user data folder: $LOCALAPPDATA/DeziZovav/",
       "captures when LOCALAPPDATA is set, else DeziZovav/captures under $XDG_DATA_HOME or ~/.local/share.",
       "HEADLESS_UI_CAPTURE_OK's png= names the file."},
      headless_ui_capture};
  return spec;
}

const ModeSpec& ui_state_mode() {
  static const ModeSpec spec{"--headless-ui-state", "reads the receiver's UI state",
                             cli::docs_of<UiStateOptions>(kUiStateOptions), {}, headless_ui_state};
  return spec;
}

const ModeSpec& ui_batch_mode() {
  static const ModeSpec spec{"--headless-ui-batch",
                             "runs a UI step list",
                             ui_batch::ui_batch_option_docs(),
                             {"Each step prints a HEADLESS_UI_BATCH_EVENT_JSON line; the summary and the output folder",
                              "follow. The copies of the captures and batch_report.json go to the output folder."},
                             headless_ui_batch};
  return spec;
}

}  // namespace dz::headless
