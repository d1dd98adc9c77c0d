/*
 * Holds the process's single audio host behind one mutex. A host can be installed until the first
 * request; that request fixes the choice, falling back to PortAudio's when none was installed.
 */
#include <mutex>

#include "platform/audio/audio_host.hpp"

namespace dz::platform {
namespace {

struct HostState {
  std::mutex mutex;
  std::shared_ptr<AudioHost> chosen;
  // Set by the first audio_host() call and never cleared; from then on chosen is not replaced.
  bool handed_out = false;
};

HostState& state() {
  static HostState* s = new HostState();  // process-wide, never released
  return *s;
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "unknown";
}

Status set_audio_host(std::shared_ptr<AudioHost> host) {
  if (!host) return Err("audio host missing");
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.handed_out) {
    // Offering the very host already in use succeeds; the pointers are compared.
    if (s.chosen == host) return {};
    return Err("audio host already in use");
  }
  s.chosen = std::move(host);
  return {};
}

std::shared_ptr<AudioHost> audio_host() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Chosen under the lock, so simultaneous first callers get the same host.
  if (!s.chosen) s.chosen = portaudio_host();
  s.handed_out = true;
  return s.chosen;
}

}  // namespace dz::platform
