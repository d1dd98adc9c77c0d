/*
 * Keeps one backend for the process behind a mutex, filled either by an install or by the first
 * fetch.
 */
#include "platform/hid/hid_backend.hpp"

#include <mutex>
#include <optional>

namespace dz::platform {
namespace {

struct BackendState {
  std::mutex mutex;
  std::optional<HidBackend> chosen;
  bool handed_out = false;
};

BackendState& state() {
  static BackendState* s = new BackendState();  // process-wide, never released
  return *s;
}

}  // namespace

Status set_hid_backend(HidBackend backend) {
  if (!backend.library || !backend.raw) return Err("HID backend needs both the library and the raw handles");
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.handed_out) {
    // Repeating the install with the same two pointers succeeds even after the hand-out, since
    // nothing would change.
    if (s.chosen && s.chosen->library == backend.library && s.chosen->raw == backend.raw) return {};
    return Err("HID backend already in use");
  }
  s.chosen = std::move(backend);
  return {};
}

const HidBackend& hid_backend() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.chosen) s.chosen = HidBackend{hidraw_library(), hidraw_raw_hid()};
  s.handed_out = true;
  // The reference outlives the lock because handed_out now blocks every later assignment.
  return *s.chosen;
}

}  // namespace dz::platform
