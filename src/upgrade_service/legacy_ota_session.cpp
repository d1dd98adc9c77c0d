/*
 * Works out how a legacy upgrade of one target will run and returns the plan as a
 * LegacyOtaSession. legacy_hid_prepare gathers candidate interfaces from a scan, or infers them
 * from the path, sorts them, and takes the first that opens as the command path. The high-speed
 * switch needs that path and may replace the candidates, so the data paths and the fallback packet
 * length are chosen only after it. Channels opened on the way are closed before the function
 * returns: the session holds paths, not handles.
 */
#include "upgrade_service/legacy_ota_session.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/text_trim.hpp"
#include "common/timed_job.hpp"
#include "device_service/device_operations.hpp"
#include "hid_transport/hid_paths.hpp"
#include "upgrade_service/legacy_ota_reports.hpp"
#include "upgrade_service/progress_event.hpp"

namespace dz::upgrade {

using hid_transport::hid_collection_index;
using hid_transport::short_hid_path;

namespace {

// Only ASCII letters are folded, so the result does not depend on the locale.
std::string lower_trimmed(const char* value) {
  std::string out(text::trim(value, text::Blanks::ascii));
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

bool env_holds_word(std::string_view name, std::initializer_list<std::string_view> words) {
  // The name is copied into a string because getenv needs a terminating zero, which a string_view
  // does not promise. An unset variable and an unlisted word both give false.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return false;
  std::string word = lower_trimmed(value);
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Interfaces on these two pages sort first and are preferred for data. inferred_hid_entry assigns
// the same pages to collections 3 and 4, so guessed entries follow the same rule.
bool vendor_ota_page(uint16_t page) { return page == 0xFF82 || page == 0xFF90; }

std::vector<std::string> paths_of(const std::vector<HidDeviceEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

// Collections are tried in the order 3, 4, 1, 2; other numbers and paths without a number come
// last.
int collection_rank(std::optional<uint32_t> c) {
  if (c == 3u) return 0;
  if (c == 4u) return 1;
  if (c == 1u) return 2;
  if (c == 2u) return 3;
  return 4;
}

// Used when the scan does not list the path, so the target number alone must tell the source. No
// value means that the candidates are not filtered by source.
std::optional<std::string> expected_source_for(uint8_t target) {
  if (target == 1) return std::string("RX USB");
  if (target >= 2 && target <= 5) return std::string("TX USB");
  if (target == 6) return std::string("BOX USB");
  return std::nullopt;
}

// Equal entries keep their earlier order, so the choice of command path is repeatable for the same
// list.
void sort_legacy(std::vector<HidDeviceEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), order_legacy_candidates);
}

std::optional<std::vector<HidDeviceEntry>> scan_for_prepare(const UpgradeTimings& timings) {
  // Any failure only means no list: its words are never shown. A thread that
  // cannot start fails the whole upgrade task.
  auto listed = run_timed_job({"", "", true}, timings.scan_wait, device_service::list_hid_interfaces);
  if (!listed) return std::nullopt;
  return std::move(*listed);
}

// The receiver's high-speed switch on the command path; true when accepted.
bool high_speed_switch(const std::string& command_path, const UpgradeTimings& timings) {
  // Every failure in this function is logged and answered with false, never passed up, so the
  // upgrade continues without the switch.
  auto channel = open_hid_with_timeout(command_path, timings.probe_open);
  if (!channel) {
    ota_log(fmt::format("legacy high-speed switch skipped: open failed {}: {}", short_hid_path(command_path),
                        channel.error()));
    return false;
  }
  // Events already queued are read away first, so that an old switch event is not taken for the
  // reply to this command. A read error ends the draining but not the attempt.
  const auto drain_end = SteadyClock::now() + timings.switch_drain;
  while (SteadyClock::now() < drain_end) {
    if (!read_legacy_ota_event(*channel, timings.switch_drain_read_ms)) break;
  }
  auto report = high_speed_switch_report();
  auto written = hid_write_report(*channel, report, timings.switch_write_ms, true);
  // The count is compared with the 64-byte command, not with the padded buffer, so a padded write
  // of 1021 bytes also passes.
  if (!written || *written < report.size()) {
    std::string error = written ? fmt::format("short command write {}/{}", *written, report.size()) : written.error();
    ota_log(fmt::format("legacy high-speed switch skipped: command failed: {}", error));
    return false;
  }
  auto reply = wait_legacy_ota_event(*channel, {}, kEventHighSpeedSwitch, timings.switch_reply_wait, timings);
  if (!reply) {
    ota_log(fmt::format("legacy high-speed switch timed out/fallback: {}", reply.error()));
    return false;
  }
  // A reply alone is not acceptance: only status 1 counts, and other values leave the session in
  // its normal mode.
  if (reply->event.status != 1) {
    ota_log(fmt::format("legacy high-speed switch rejected: status=0x{:02x}", reply->event.status));
    return false;
  }
  ota_log(fmt::format("legacy high-speed switch event received: path={}", short_hid_path(command_path)));
  { auto closing = std::move(*channel); }
  // The channel is closed before this pause, so this function keeps no handle open while the
  // device settles.
  std::this_thread::sleep_for(timings.switch_settle);
  return true;
}

}  // namespace

std::string join_short(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += '|';
    out += short_hid_path(p);
  }
  return out;
}

// The first occurrence keeps its place, which matters because the order of the list is the order
// of preference.
void push_unique(std::vector<std::string>& list, const std::string& path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

bool rx_stable_ota_enabled() {
  return env_holds_word(kRxStableOtaVariable, {"1", "on", "yes", "true", "enable", "enabled"});
}

// The switch is opt-out: it stays allowed when the variable is unset or holds an unknown word.
// Stable mode above is opt-in and needs one of its listed words.
bool rx_fast_ota_switch_disabled() {
  return env_holds_word(kRxFastOtaSwitchVariable, {"0", "no", "off", "false", "disable", "disabled"});
}

std::optional<uint16_t> hex_after_tag(std::string_view text, std::string_view tag) {
  size_t at = text.find(tag);
  // Only the first occurrence of the tag is looked at, and four characters must follow it.
  if (at == std::string_view::npos || at + tag.size() + 4 > text.size()) return std::nullopt;
  std::string_view digits = text.substr(at + tag.size(), 4);
  // A plus sign is accepted as the first of the four characters, so "+12F" gives 0x012F. Four hex
  // digits at most cannot overflow the 16-bit result.
  if (digits.front() == '+') digits.remove_prefix(1);
  uint32_t value = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return static_cast<uint16_t>(value);
}

std::optional<std::pair<uint16_t, uint16_t>> vid_pid_from_path(std::string_view path) {
  // hex_after_tag matches the tag exactly, so the path is upper-cased first. Both ids must be
  // found, or neither is returned.
  std::string upper(path);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  auto vid = hex_after_tag(upper, "VID_");
  auto pid = hex_after_tag(upper, "PID_");
  if (!vid || !pid) return std::nullopt;
  return std::pair{*vid, *pid};
}

// Fills an entry by assumption when no scan result is at hand: nothing here was read from the
// device, and protocol_ok stays false accordingly.
HidDeviceEntry inferred_hid_entry(const std::string& path, uint8_t target, uint16_t vid, uint16_t pid,
                                  uint32_t collection) {
  HidDeviceEntry e;
  e.id = fmt::format("{:04x}:{:04x}:{}", vid, pid, path);
  e.path = path;
  e.physical_id = hid_transport::physical_id_from_path(path);
  e.vid = vid;
  e.pid = pid;
  // The page follows from the collection number so that the sort and the data path choice treat
  // guessed entries like scanned ones; collections other than 3 and 4 get 0xFF00 and rank behind
  // them.
  e.usage_page = collection == 3 ? 0xFF90 : collection == 4 ? 0xFF82 : 0xFF00;
  e.usage = 1;
  e.interface_number = 3;
  e.protocol_ok = false;
  e.source = (target >= 2 && target <= 5) ? "TX USB" : target == 6 ? "BOX USB" : "RX USB";
  return e;
}

std::vector<HidDeviceEntry> legacy_fallback_candidates(const std::string& path, uint8_t target) {
  auto ids = vid_pid_from_path(path);
  // Without both ids the siblings are not guessed, and the given path is the only candidate.
  if (!ids) return {inferred_hid_entry(path, target, 0, 0, 0)};
  std::vector<HidDeviceEntry> out;
  bool has_self = false;
  for (uint32_t n : {3u, 4u, 1u, 2u}) {
    if (auto related = related_hid_path(path, n)) {
      has_self = has_self || *related == path;
      out.push_back(inferred_hid_entry(*related, target, ids->first, ids->second, n));
    }
  }
  // A path that matches no rewritten sibling, for example one without "&COL", is added at the end.
  // The list is therefore never empty, which legacy_hid_prepare relies on when it takes the first
  // candidate.
  if (!has_self) {
    out.push_back(inferred_hid_entry(path, target, ids->first, ids->second,
                                     hid_transport::collection_sort_key(path)));
  }
  ota_log(fmt::format("legacy HID scan fallback: inferred related paths {}", join_short(paths_of(out))));
  return out;
}

std::vector<HidDeviceEntry> filter_hid_candidates(const std::vector<HidDeviceEntry>& entries,
                                                  std::optional<std::pair<uint16_t, uint16_t>> ids,
                                                  const std::string& path, const std::optional<std::string>& source) {
  std::vector<HidDeviceEntry> out;
  for (const auto& e : entries) {
    // With ids, all collections of matching devices pass, not just the given path; without them
    // only the exact path does. A given source narrows either result.
    bool same_device = ids ? (e.vid == ids->first && e.pid == ids->second) : e.path == path;
    if (same_device && (!source || e.source == *source)) out.push_back(e);
  }
  return out;
}

// Compares page, then collection, then short path. Page 0xFF90 on collection 3 comes before 0xFF82
// on collection 4, and both come before 0xFF00 on collection 1.
bool order_legacy_candidates(const HidDeviceEntry& a, const HidDeviceEntry& b) {
  auto page_rank = [](uint16_t p) { return vendor_ota_page(p) ? 0 : p >= 0xFF00 ? 1 : 2; };
  int pa = page_rank(a.usage_page), pb = page_rank(b.usage_page);
  if (pa != pb) return pa < pb;
  int ca = collection_rank(hid_collection_index(a.path)), cb = collection_rank(hid_collection_index(b.path));
  if (ca != cb) return ca < cb;
  return short_hid_path(a.path) < short_hid_path(b.path);
}

// Orders data paths rather than command paths. The reference gets ahead of other interfaces only
// when its page is below 0xFF00, and ties go by collection_sort_key instead of the 3, 4, 1, 2
// order.
bool order_preferred_candidates(const HidDeviceEntry& a, const HidDeviceEntry& b, const std::string& reference) {
  auto rank = [&](const HidDeviceEntry& e) {
    if (vendor_ota_page(e.usage_page)) return 0;
    if (e.usage_page >= 0xFF00) return 1;
    return e.path == reference ? 2 : 3;
  };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb;
  uint32_t ca = hid_transport::collection_sort_key(a.path), cb = hid_transport::collection_sort_key(b.path);
  if (ca != cb) return ca < cb;
  return short_hid_path(a.path) < short_hid_path(b.path);
}

Result<LegacyOtaSession> legacy_hid_prepare(const std::string& path, uint8_t target, uint8_t target_map,
                                            bool parallel, bool allow_high_speed_switch,
                                            const UpgradeTimings& timings) {
  // 1-4: the candidates, from the scan or inferred from the path.
  std::vector<HidDeviceEntry> candidates;
  if (auto scanned = scan_for_prepare(timings)) {
    std::optional<std::string> source;
    std::optional<std::pair<uint16_t, uint16_t>> ids;
    auto exact = std::find_if(scanned->begin(), scanned->end(), [&](const auto& e) { return e.path == path; });
    if (exact != scanned->end()) {
      // A transmitter target may be reached through a receiver or a box, so a listed source of
      // either kind is kept; any other becomes "TX USB". A target outside 1 to 6 sets no source
      // filter.
      if (target == 1) source = "RX USB";
      else if (target >= 2 && target <= 5)
        source = (exact->source == "RX USB" || exact->source == "BOX USB") ? exact->source : "TX USB";
      else if (target == 6) source = "BOX USB";
      ids = std::pair{exact->vid, exact->pid};
    } else {
      source = expected_source_for(target);
      ids = vid_pid_from_path(path);
    }
    candidates = filter_hid_candidates(*scanned, ids, path, source);
  }
  // Covers both a failed scan and a scan in which no interface passed the filter.
  if (candidates.empty()) candidates = legacy_fallback_candidates(path, target);
  if (candidates.size() >= 2) sort_legacy(candidates);

  // 5-7: source, relay and target map.
  LegacyOtaSession s;
  // The filter may have removed the given path itself, because its source differs from the
  // expected one; the best candidate then supplies the source.
  auto self = std::find_if(candidates.begin(), candidates.end(), [&](const auto& e) { return e.path == path; });
  s.source = self != candidates.end() ? self->source : candidates.front().source;
  // A nonzero index means the target is upgraded through another device: target 3 behind a
  // receiver gives 2, while a transmitter on its own USB gives 0.
  s.ota_index = (target >= 2 && target <= 5 && s.source != "TX USB") ? static_cast<uint8_t>(target - 1) : 0;
  s.rx_stable = target == 1 && s.source == "RX USB" && rx_stable_ota_enabled();
  s.parallel = parallel;
  if (parallel) {
    // Four bits stand for targets 2 to 5; higher bits are dropped before counting, so 0x11 has one
    // target and is refused.
    s.target_map = target_map & 0x0F;
    if (std::popcount(s.target_map) < 2) return Err("parallel legacy OTA requires at least two TX targets");
    if (s.source != "RX USB") return Err("parallel legacy OTA only supports RX USB gateway");
  } else {
    // Target 4 gives 1 << 2, which is 0x04. Receiver and box targets have no bit and give 0.
    s.target_map = (target >= 2 && target <= 5) ? static_cast<uint8_t>(1u << (target - 2)) : 0;
  }

  // 8: the first candidate that opens is the command path.
  s.related_paths = paths_of(candidates);
  std::vector<std::string> probe = s.related_paths;
  if (probe.empty()) probe.push_back(path);
  std::vector<std::string> failures;
  // Each attempt may take up to the probe limit, so unresponsive candidates add up. The opened
  // channel closes at the end of its round, leaving the path free for later opens.
  for (const auto& p : probe) {
    auto opened = open_hid_with_timeout(p, timings.probe_open);
    if (opened) {
      s.command_path = p;
      break;
    }
    failures.push_back(fmt::format("{}: {}", short_hid_path(p), opened.error()));
  }
  // An empty command path means that no candidate opened; the error then lists the reason for each
  // one.
  if (s.command_path.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return Err(joined);
  }

  // 9: the receiver's high-speed switch.
  if (!allow_high_speed_switch) {
    ota_log("legacy high-speed switch skipped: previous fast OTA window was missed");
  } else if (target != 1 || s.source != "RX USB") {
  } else if (rx_stable_ota_enabled() || rx_fast_ota_switch_disabled()) {
    ota_log("legacy high-speed switch skipped: disabled for first-attempt stability");
  } else if (high_speed_switch(s.command_path, timings)) {
    // The siblings are inferred from the command path instead of scanned again, so the short
    // upgrade window is not spent on an enumeration.
    auto fresh = legacy_fallback_candidates(s.command_path, 1);
    // A single guess from a path without a collection number says less than the earlier
    // candidates, so those are kept.
    if (fresh.empty() || (fresh.size() == 1 && !hid_collection_index(s.command_path) && !candidates.empty())) {
      fresh = candidates;
    }
    sort_legacy(fresh);
    ota_log(fmt::format("legacy high-speed switch using immediate OTA window: command={} related={}",
                        short_hid_path(s.command_path), join_short(paths_of(fresh))));
    ota_log(fmt::format("legacy high-speed switch accepted: old={} new={} related={}", short_hid_path(s.command_path),
                        short_hid_path(s.command_path), fresh.size()));
    candidates = std::move(fresh);
    s.related_paths = paths_of(candidates);
    s.high_speed = true;
  }

  // 10-11: data paths and the fallback packet length.
  if (s.rx_stable) {
    // Stable mode sends data over the command path alone, 63 bytes at a time: a 64-byte report
    // less its leading byte.
    s.data_paths = {s.command_path};
    s.fallback_len = 63;
    ota_log(fmt::format("legacy ota RX stable low-speed enabled: command={} data_paths={}",
                        short_hid_path(s.command_path), join_short(s.data_paths)));
  } else {
    // A copy is sorted, since the candidates are searched again below for their usage pages.
    auto sorted = candidates;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
      return order_preferred_candidates(a, b, s.command_path);
    });
    // If at least one candidate is on a vendor upgrade page, only such interfaces carry data;
    // otherwise all candidates do.
    bool any_vendor = std::any_of(sorted.begin(), sorted.end(), [](const auto& e) { return vendor_ota_page(e.usage_page); });
    for (const auto& e : sorted) {
      if (!any_vendor || vendor_ota_page(e.usage_page)) push_unique(s.data_paths, e.path);
    }
    // The command path may have been filtered out above; adding it last keeps it usable without
    // giving it preference.
    push_unique(s.data_paths, s.command_path);
    // A receiver or box that is itself the target uses 63 bytes, whatever lengths its paths would
    // allow.
    if (s.ota_index == 0 && s.source != "TX USB") {
      s.fallback_len = 63;
    } else {
      s.fallback_len = 63;
      for (const auto& p : s.data_paths) {
        bool vendor_candidate = std::any_of(candidates.begin(), candidates.end(), [&](const auto& e) {
          return e.path == p && vendor_ota_page(e.usage_page);
        });
        // The length lookup comes last because it may enumerate the interfaces; the cheaper tests
        // usually settle the matter. One long path is enough for 1020, which is 1021 less the
        // leading byte.
        if (hid_collection_index(p) == 4u || vendor_candidate || legacy_report_length(p).output > 999) {
          s.fallback_len = 1020;
          break;
        }
      }
    }
  }

  ota_log(fmt::format("legacy ota prepared: source={} ota_index={} target_map=0x{:02x} parallel={} payload_len={} "
                      "command={} data_paths={}",
                      s.source, s.ota_index, s.target_map, s.parallel, s.fallback_len, short_hid_path(s.command_path),
                      join_short(s.data_paths)));
  s.label = fmt::format("Legacy HID Col OTA {}B ({})", s.fallback_len, short_hid_path(s.command_path));
  return s;
}

}  // namespace dz::upgrade
