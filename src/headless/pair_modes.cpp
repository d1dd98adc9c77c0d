// --headless-rf-pair and --headless-pair-info.
#include <fmt/format.h>
#include <array>
#include <vector>

#include "headless/device_choice.hpp"
#include "headless/modes.hpp"
#include "headless/number_parse.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "headless/pair_modes.hpp"
#include "headless/target_name.hpp"

namespace dz::headless {

namespace {

// The defaults are what a run without options sends: action 1 (start) to target 1 on slot 0, with
// no clearing first. An unset device_path is passed on as it is, so the choice of a path is left
// to choose_device_path.
struct RfPairOptions {
  uint8_t target = 1, action = 1, slot = 0;
  bool clear_first = false;
  std::optional<std::string> device_path;
};

// Parsing and help both read this table: scan_options applies the setters and docs_of takes the
// texts, so an option added here appears in both. The array size has to grow with it. A setter
// gets nullopt when no value follows its option.
const std::array<cli::Option<RfPairOptions>, 5> kRfPairOptions{{
    {target_doc("the target of the pairing request"),
     [](RfPairOptions& o, std::optional<std::string_view> v) { return apply_target(o.target, v); }},
    {{"--action", "ACTION", "what to do",
      "start (or 1, start_pair), stop (2, stop_pair), clear (3, clear_pair), query (4, query_state), in any letter case",
      "start (also when ACTION is missing)"},
     [](RfPairOptions& o, std::optional<std::string_view> v) -> Status {
       // A missing value is handed on and becomes start, unlike --slot below, which refuses it.
       auto parsed = parse_rf_pair_action(v);
       if (!parsed) return Err(std::move(parsed.error()));
       o.action = *parsed;
       return {};
     }},
    {{"--slot", "N", "the pairing slot", "0 to 255", "0"},
     [](RfPairOptions& o, std::optional<std::string_view> v) -> Status {
       // This must come before *v is read, since reading an empty optional is undefined.
       if (!v) return Err("--slot requires a value");
       // The uint8_t parse is the range check: "256" ends in an error and does not wrap to slot 0.
       auto parsed = parse_unsigned<uint8_t>(*v);
       if (!parsed) return Err(std::move(parsed.error()));
       o.slot = *parsed;
       return {};
     }},
    {{"--clear-first", {}, "clear the slot before pairing"}, &cli::set_flag<&RfPairOptions::clear_first>},
    {kDevicePathDoc, &cli::store_text<&RfPairOptions::device_path>},
}};

// The target serves only to find the receiver. It is not passed to the table read, so the records
// of all targets are printed whichever one is named.
struct PairInfoOptions {
  uint8_t target = 1;
  std::optional<std::string> device_path;
};

const std::array<cli::Option<PairInfoOptions>, 2> kPairInfoOptions{{
    {target_doc("which receiver to look for: one through which the target answers"),
     [](PairInfoOptions& o, std::optional<std::string_view> v) { return apply_target(o.target, v); }},
    {kDevicePathDoc, &cli::store_text<&PairInfoOptions::device_path>},
}};

}  // namespace

// Whole words are compared and no number is parsed, so "01" or " start" is refused. Empty differs
// from missing: nullopt gives 1, while "" reaches the error.
Result<uint8_t> parse_rf_pair_action(std::optional<std::string_view> value) {
  if (!value) return 1;
  const std::string lowered = ascii_lower(*value);
  if (lowered == "1" || lowered == "start" || lowered == "start_pair") return 1;
  if (lowered == "2" || lowered == "stop" || lowered == "stop_pair") return 2;
  if (lowered == "3" || lowered == "clear" || lowered == "clear_pair") return 3;
  if (lowered == "4" || lowered == "query" || lowered == "query_state") return 4;
  return Err(fmt::format("unsupported rf pair action: {}", lowered));
}

// Each step returns its error before the next begins, so a bad option ends the run before a path
// is chosen or a request is sent.
Status headless_rf_pair(ModeArgs args, const ModeContext& ctx) {
  RfPairOptions o;
  if (auto scanned = cli::scan_options<RfPairOptions>(args, kRfPairOptions, o); !scanned) return scanned;

  auto path = ctx.choose_device_path(o.device_path, o.target);
  if (!path) return Err(std::move(path.error()));
  auto accepted =
      device_service::rf_pair_control_job(*path, o.target, o.action, o.slot, o.clear_first, ctx.timings.device);
  if (!accepted) return Err(std::move(accepted.error()));
  // The line repeats the request as parsed, so an omitted option shows its default, for example
  // slot=0. The job's result counts here only as success or failure.
  return ctx.out(ResultLine("HEADLESS_RF_PAIR_OK")
                     .field("path", short_hid_path(*path))
                     .field("target", o.target)
                     .field("action", o.action)
                     .field("slot", o.slot)
                     .field("clear_first", o.clear_first)
                     .text());
}

// Prints the whole table as one JSON line, then one record line for each entry. An empty table
// gives the JSON line alone and still succeeds.
Status headless_pair_info(ModeArgs args, const ModeContext& ctx) {
  PairInfoOptions o;
  if (auto scanned = cli::scan_options<PairInfoOptions>(args, kPairInfoOptions, o); !scanned) return scanned;

  auto path = ctx.choose_device_path(o.device_path, o.target);
  if (!path) return Err(std::move(path.error()));
  auto table = device_service::get_pair_info_job(*path, ctx.timings.device);
  if (!table) return Err(std::move(table.error()));
  if (auto w = ctx.out(json_line("HEADLESS_PAIR_INFO_JSON", to_compact(device_service::to_json(*table)))); !w) return w;
  for (const auto& entry : *table) {
    auto w = ctx.out(ResultLine("HEADLESS_PAIR_RECORD")
                         .field("target", entry.target)
                         .field("name", entry.name)
                         .field("slot", entry.slot)
                         .field("paired", entry.paired)
                         .field("online", entry.online)
                         .field("audio", entry.audioReady)
                         .field("data", entry.dataReady)
                         .field("access", entry.accessCode.value_or("none"))
                         .text());
    // A failed write ends the mode with that error, and the remaining records are not tried.
    if (!w) return w;
  }
  return {};
}

// The spec is built on the first call and lives until the program ends. The mode table keeps its
// address, so it must stay a static and not become a returned value.
const ModeSpec& rf_pair_mode() {
  static const ModeSpec spec{"--headless-rf-pair", "controls RF pairing", cli::docs_of<RfPairOptions>(kRfPairOptions),
                             {}, headless_rf_pair};
  return spec;
}

const ModeSpec& pair_info_mode() {
  static const ModeSpec spec{"--headless-pair-info", "reads the receiver's pair table",
                             cli::docs_of<PairInfoOptions>(kPairInfoOptions), {}, headless_pair_info};
  return spec;
}

}  // namespace dz::headless
