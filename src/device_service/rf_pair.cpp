/*
 * Sends one RF pairing request and repeats it over the candidate HID paths until a reply arrives
 * or the time budget runs out. The request is checked and encoded once, then offered to the
 * candidates in order. The first successful reply ends the work, and the result echoes the request
 * rather than the reply's content. The guard taken at the start stays held through all rounds and
 * pauses.
 */
#include "device_service/rf_pair.hpp"

#include <fmt/format.h>
#include <thread>
#include <vector>

#include "app_log/app_log.hpp"
#include "common/clock.hpp"
#include "device_service/candidates.hpp"
#include "device_service/in_flight_guard.hpp"
#include "hid_transport/hid_exchange.hpp"
#include "hid_transport/hid_paths.hpp"
#include "protocol/frame.hpp"

namespace dz::device_service {
namespace {

struct PairBudget {
  int32_t request_ms;
  std::chrono::milliseconds deadline;
  std::chrono::milliseconds pause;
};

// Stop gets its own request limit, deadline and pause; start, clear and query share the other set.
PairBudget budget_for(uint8_t action, const Timings& t) {
  if (action == static_cast<uint8_t>(RfPairAction::Stop)) {
    return {t.rf_pair_stop_request_ms, t.rf_pair_stop_deadline, t.rf_pair_stop_pause};
  }
  return {t.rf_pair_request_ms, t.rf_pair_deadline, t.rf_pair_pause};
}

}  // namespace

Json to_json(const RfPairResult& result) {
  Json out = Json::object();
  out["target"] = static_cast<int>(result.target);
  out["action"] = static_cast<int>(result.action);
  out["slot"] = static_cast<int>(result.slot);
  out["clearFirst"] = result.clearFirst;
  return out;
}

std::array<uint8_t, 6> rf_pair_payload(uint8_t action, uint8_t slot, bool clear_first) {
  // The TLV id goes low byte first, then length 3 for the bytes after it: action 1, slot 2 with
  // clearing gives 20 01 03 01 02 01.
  return {0x20, 0x01, 0x03, action, slot, static_cast<uint8_t>(clear_first ? 1 : 0)};
}

Result<RfPairResult> rf_pair_control(const std::string& path, uint8_t target, uint8_t action, uint8_t slot,
                                     bool clear_first, const Timings& timings) {
  auto guard = DeviceCommandGuard::acquire(path, "rf pair control", timings.guard);
  if (!guard) return Err(std::move(guard.error()));
  if (action < 1 || action > 4) return Err("bad rf pair action");
  if (slot > 4) return Err("bad rf pair slot");

  const auto payload = rf_pair_payload(action, slot, clear_first);
  const PairBudget budget = budget_for(action, timings);
  const auto deadline = Deadline::after(budget.deadline);
  for (int attempt = 1;; ++attempt) {
    // Emptied each round, so the final error lists only the last round's failures, while its
    // attempt number counts whole rounds.
    std::vector<std::string> failures;
    for (const auto& candidate : candidate_hid_paths(path)) {
      auto reply = hid_transport::hid_request(candidate, protocol::code(protocol::DeviceCommand::Write), target,
                                              payload, budget.request_ms);
      if (reply) {
        (void)app_log::append_app_log(fmt::format(
            "[rf_pair] requested_path={} actual_path={} target={} action={} slot={} clear_first={} attempts={} "
            "result=ok",
            hid_transport::short_hid_path(path), hid_transport::short_hid_path(candidate), target, action, slot,
            clear_first, attempt));
        return RfPairResult{target, action, slot, clear_first};
      }
      failures.push_back(fmt::format("{}: {}", hid_transport::short_hid_path(candidate), reply.error().text()));
    }
    // Checked only after a full round, so one round runs however short the deadline is, and a call
    // can outlast it.
    if (deadline.expired()) {
      return Err(fmt::format("rf pair control failed after {} attempts: {}", attempt, join_failures(failures)));
    }
    std::this_thread::sleep_for(budget.pause);
  }
}

}  // namespace dz::device_service
