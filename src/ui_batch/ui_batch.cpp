/*
 * Checks the options, loads the manifest, makes the output folders, picks the receiver and then
 * runs the steps in manifest order through one Run object. Run keeps what carries over between
 * steps: the current section, the counters and the finished event records. An event line goes out
 * as soon as its step ends; the report file, the summary line and the closing OK line or error
 * text follow the loop. A failed step is part of the result and the report is still written,
 * whereas an event line that cannot be written ends the run before the report.
 */
#include "ui_batch/ui_batch.hpp"

#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <optional>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/clock.hpp"
#include "common/line_text.hpp"
#include "common/os_error.hpp"
#include "common/user_file.hpp"
#include "common/utf8.hpp"
#include "hid_transport/hid_paths.hpp"
#include "ui_batch/manifest.hpp"
#include "ui_batch/report.hpp"
#include "ui_capture_service/capture_files.hpp"
#include "ui_capture_service/ui_input.hpp"

namespace dz::ui_batch {

namespace fs = std::filesystem;
namespace ucs = ui_capture_service;

namespace {

constexpr std::string_view kCapturesFolder = "01_captures";
constexpr std::string_view kReportFile = "batch_report.json";
constexpr std::string_view kConditionText = "requires external RX/device state";
constexpr size_t kNameChars = 64;
// A default folder whose name exists is made again under a fresh time stamp.
constexpr int kFolderAttempts = 2000;

// Unset stays apart from given: an empty stop_on_error leaves the choice to the manifest, an empty
// output_dir asks for the default folder.
struct Options {
  std::optional<std::string> manifest;
  std::optional<std::string> output_dir;
  std::optional<std::string> device_path;
  std::optional<bool> stop_on_error;
};

const std::array<cli::Option<Options>, 5> kOptions{{
    {{"--manifest", "FILE", "the JSON step list to run", {}, {}, true}, &cli::store_text<&Options::manifest>},
    {{"--output-dir", "DIR", "the folder for the captures and batch_report.json", {},
      "hardware-artifacts/rx_ui_hid_batch_<time> in the current folder"},
     &cli::store_text<&Options::output_dir>},
    {{"--device-path", "PATH", "the receiver's HID interface, as the other modes take it", {},
      "a receiver on USB that answers within 30 s"},
     &cli::store_text<&Options::device_path>},
    {{"--stop-on-error", {}, "stop at the first failed step", {}, "the manifest's stopOnError"},
     [](Options& o, std::optional<std::string_view>) -> Status {
       // Both error flags write this one field, so the later one on the command line wins.
       o.stop_on_error = true;
       return {};
     }},
    {{"--continue-on-error", {}, "run every step, whatever fails"},
     [](Options& o, std::optional<std::string_view>) -> Status {
       o.stop_on_error = false;
       return {};
     }},
}};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

uint64_t elapsed_ms(SteadyClock::time_point since) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

std::chrono::milliseconds as_wait(uint64_t ms) { return ucs::saturating_wait(ms); }

// The source is read completely before the target is touched, so a failed read leaves an earlier
// copy as it was.
Status copy_file_whole(const fs::path& from, const fs::path& to) {
  auto data = read_user_file(from);
  if (!data) return Err(data.error().text());
  if (auto error = write_file_atomic(to, *data, IfExists::Replace)) return Err(os_error_text(error));
  return {};
}

// "{cwd}/hardware-artifacts/rx_ui_hid_batch_{seconds}_{millis}", made new.
Result<fs::path> make_default_output_dir(const UiBatchContext& ctx) {
  std::error_code ec;
  fs::path base = fs::current_path(ec);
  if (ec) base = ".";
  base /= "hardware-artifacts";
  if (fs::create_directories(base, ec); ec) return Err("create batch output dir failed: " + os_error_text(ec));
  for (int attempt = 0;; ++attempt) {
    const fs::path dir = base / ("rx_ui_hid_batch_" + ucs::capture_timestamp_at(ctx.unix_ms ? ctx.unix_ms() : unix_millis()));
    // For a directory that already exists this returns false without an error, so true means that
    // this call made the folder and no earlier run's files are in it.
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) return Err("create batch output dir failed: " + os_error_text(ec));
    if (attempt + 1 >= kFolderAttempts) return Err("create batch output dir failed: " + os_error_text(EEXIST));
    // The name depends on the clock alone, so another try can succeed only once the time stamp has
    // changed.
    std::this_thread::yield();
  }
}

// The state of one batch. It refers to the context without owning it, and it is built as an
// aggregate, so the first three members must keep their order.
struct Run {
  const UiBatchContext& ctx;
  fs::path output;
  std::string device_path;
  std::string section = "root";
  uint64_t captures = 0, failed = 0, skipped = 0;
  std::vector<UiBatchStepReport> events;

  // Runs one step; fills the report's outcome fields or returns the failure.
  Status run_step(const HeadlessUiBatchStep& step, size_t index, const std::string& type,
                  const std::optional<std::string>& label_or_id, UiBatchStepReport& report) {
    const auto& t = ctx.timings;
    if (type == "wait") {
      // An explicit 0 is kept as no wait; the default stands in only for a missing waitMs.
      const uint64_t ms = step.waitMs.value_or(static_cast<uint64_t>(t.default_wait.count()));
      std::this_thread::sleep_for(as_wait(ms));
      report.action = fmt::format("wait:{}", ms);
      return {};
    }
    if (type == "section") {
      // The first name present wins, even if it is an empty string.
      const std::string name = step.section ? *step.section
                               : step.label ? *step.label
                               : step.id    ? *step.id
                                            : std::string("section");
      // Set before step() copies the section into the report, so a section step is already filed
      // under the section it opens. The label keeps the unsanitized name.
      section = sanitize_batch_name(name);
      report.label = name;
      return {};
    }
    if (type == "capture") {
      // The index is the step's position from 0, not the capture number: an unnamed capture in
      // fourth place is "capture_003" even if it is the second picture taken.
      const std::string label = label_or_id ? *label_or_id : fmt::format("capture_{:03}", index);
      auto result = ucs::ui_capture_job("UI capture", t.capture_wait,
                                        ucs::UiCaptureRequest{device_path, label, t.capture_request_ms}, t.screen);
      if (!result) return Err(std::move(result.error()));
      // Counted before the copy, so a failed copy still uses up its number and the next capture
      // gets a new one.
      ++captures;
      auto copies = copy_capture_to_section(output, *result, section, label, captures);
      if (!copies) return Err(std::move(copies.error()));
      report.label = label;
      report.path = std::move(copies->png);
      report.metaPath = std::move(copies->json);
      return {};
    }
    if (type == "gesture" || type == "tap" || type == "swipe") {
      ucs::UiInputAction action;
      action.kind = type;
      if (type == "gesture") {
        if (!step.gesture) return Err("gesture step requires gesture");
        action.gesture = step.gesture;
      } else {
        // Missing coordinates are passed on as they are; a tap without y comes back from the input
        // job as an error.
        action.x = step.x;
        action.y = step.y;
        action.x2 = step.x2;
        action.y2 = step.y2;
      }
      auto sent = ucs::ui_input_job("UI input", t.input_wait, ucs::UiInputRequest{device_path, std::move(action), false},
                                    t.screen);
      if (!sent) return Err(std::move(sent.error()));
      // The pause follows the input. Without waitMs there is none, as default_wait applies to wait
      // steps alone.
      if (step.waitMs) std::this_thread::sleep_for(as_wait(*step.waitMs));
      report.action = std::move(sent->action);
      return {};
    }
    return Err(fmt::format("unsupported batch step type: {}", type));
  }

  // Runs the step and builds its report; false when the stop rule ends the
  // batch, an error when its line could not be written.
  Result<bool> step(const HeadlessUiBatchStep& step, size_t index, bool stop_on_error) {
    const auto started = SteadyClock::now();
    const std::string type = ascii_lower(step.type);
    const std::optional<std::string> label_or_id = step.label ? step.label : step.id;
    UiBatchStepReport report;
    report.index = index;
    report.id = step.id;
    report.label = label_or_id;
    // Conditions are not evaluated: they count as skipped, send nothing to the device and do not
    // trigger the stop rule.
    if (type == "condition" || type == "conditional") {
      report.stepType = type;
      report.status = "skipped";
      report.error = std::string(kConditionText);
      ++skipped;
    } else if (auto done = run_step(step, index, type, label_or_id, report); done) {
      report.stepType = type;
      report.status = "ok";
    } else {
      // A failed step keeps the manifest's spelling, such as "Tap", where a successful one reports
      // "tap".
      report.stepType = step.type;
      report.label = label_or_id;
      // Outcome fields are cleared so that a failure carries no partial result, wherever run_step
      // gave up.
      report.action.reset();
      report.path.reset();
      report.metaPath.reset();
      report.error = std::move(done.error());
      const bool optional = step.optional.value_or(false);
      report.status = optional ? "skipped" : "failed";
      ++(optional ? skipped : failed);
    }
    report.section = section;
    report.elapsedMs = elapsed_ms(started);
    if (auto w = ctx.out("HEADLESS_UI_BATCH_EVENT_JSON " + compact_json(to_json(report))); !w)
      return Err(std::move(w.error()));
    // Worked out before the move below, which leaves the status unspecified. A failed optional
    // step is "skipped" here and so does not stop the batch.
    const bool stop = stop_on_error && report.status == "failed";
    events.push_back(std::move(report));
    return !stop;
  }
};

}  // namespace

std::string sanitize_batch_name(std::string_view name) {
  // "Main Menu / Settings" first turns its blanks and slash into '_' and then collapses the run of
  // three, giving "Main_Menu_Settings".
  std::string cleaned = ucs::collapse_and_trim(ucs::map_label_chars(name));
  if (cleaned.empty()) return "item";
  return utf8::take_chars(cleaned, kNameChars);
}

Result<CaptureCopies> copy_capture_to_section(const fs::path& output_dir, const ucs::UiCaptureResult& capture,
                                              std::string_view section, std::string_view label, uint64_t number) {
  const fs::path folder = output_dir / kCapturesFolder / sanitize_batch_name(section);
  std::error_code ec;
  if (fs::create_directories(folder, ec); ec) return Err("create capture section dir failed: " + os_error_text(ec));
  // The number is padded to at least three digits, so 2 gives "002_" and 1000 gives "1000_".
  const std::string stem = fmt::format("{:03}_{}", number, sanitize_batch_name(label));
  const fs::path png = folder / (stem + ".png"), json = folder / (stem + ".json");
  // The PNG goes first: if it fails, no metadata is copied; if the metadata fails, the PNG already
  // copied stays.
  if (auto copied = copy_file_whole(capture.path, png); !copied) return Err("copy capture PNG failed: " + copied.error());
  if (auto copied = copy_file_whole(capture.metaPath, json); !copied)
    return Err("copy capture metadata failed: " + copied.error());
  return CaptureCopies{png.string(), json.string()};
}

std::vector<cli::OptionDoc> ui_batch_option_docs() { return cli::docs_of<Options>(kOptions); }

Status run_ui_batch(std::span<const std::string> args, const UiBatchContext& ctx) {
  Options options_read;
  if (auto scanned = cli::scan_options<Options>(args, kOptions, options_read); !scanned) return scanned;
  const Options* options = &options_read;
  if (!options->manifest) return Err("--manifest is required");
  auto manifest = load_ui_batch_manifest(*options->manifest);
  if (!manifest) return Err(std::move(manifest.error()));
  const bool stop_on_error = options->stop_on_error.value_or(manifest->stopOnError);

  fs::path output;
  if (options->output_dir) {
    // A given folder may exist already; files of the same name in it are replaced.
    output = *options->output_dir;
    std::error_code ec;
    if (fs::create_directories(output, ec); ec) return Err("create batch output dir failed: " + os_error_text(ec));
  } else {
    auto made = make_default_output_dir(ctx);
    if (!made) return Err(std::move(made.error()));
    output = std::move(*made);
  }
  {
    std::error_code ec;
    if (fs::create_directories(output / kCapturesFolder, ec); ec)
      return Err("create captures dir failed: " + os_error_text(ec));
  }

  // The receiver is picked after the folders are made, so a missing device leaves empty folders
  // and no report.
  auto chosen = ctx.choose_receiver(options->device_path);
  if (!chosen) return Err(std::move(chosen.error()));
  const std::string device_path = std::move(*chosen);

  // Taken here so that the time spent finding the receiver is not part of the batch's elapsedMs.
  const auto batch_started = SteadyClock::now();
  Run run{ctx, output, device_path};
  for (size_t i = 0; i < manifest->steps.size(); ++i) {
    auto go_on = run.step(manifest->steps[i], i, stop_on_error);
    if (!go_on) return Err(std::move(go_on.error()));
    if (!*go_on) break;
  }

  UiBatchReport report;
  report.title = manifest->title;
  report.manifest = *options->manifest;
  report.outputDir = output.string();
  report.requestedPath = hid_transport::short_hid_path(device_path);
  // Counts the manifest's steps, including those the stop rule left out, so it can exceed the
  // number of events.
  report.totalSteps = manifest->steps.size();
  report.captures = run.captures;
  report.failed = run.failed;
  report.skipped = run.skipped;
  report.elapsedMs = elapsed_ms(batch_started);
  report.events = std::move(run.events);
  const Json json = to_json(report);
  const fs::path report_file = output / kReportFile;
  // The file is written before the summary line, so whoever reads that line finds the report in
  // place.
  if (auto error = write_file_atomic(report_file, pretty_json(json), IfExists::Replace))
    return Err("write batch report failed: " + os_error_text(error));
  if (auto w = ctx.out("HEADLESS_UI_BATCH_SUMMARY_JSON " + compact_json(json)); !w) return w;
  // Skipped steps do not make the run fail, whether they were conditions or optional steps that
  // went wrong.
  if (report.failed == 0) {
    return ctx.out(fmt::format("HEADLESS_UI_BATCH_OK output={} captures={} elapsedMs={}",
                               escape_control_chars(report.outputDir), report.captures, report.elapsedMs));
  }
  return Err(fmt::format("headless UI batch finished with {} failed step(s); report={}", report.failed,
                         report_file.string()));
}

}  // namespace dz::ui_batch
