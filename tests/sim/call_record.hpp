#pragma once
// Every call into the simulated HID library and raw handles, with its time,
// so tests can assert what was sent and when.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace dz::sim {

enum class CallKind {
  CreateContext,
  Enumerate,
  Open,             // HID library open by path
  Write,            // HID library write
  Read,             // HID library read
  Close,            // HID library device released
  RawOpen,
  RawWrite,
  RawRead,
  RawCancel,        // a raw write or read was cancelled after its time-out
  SetOutputReport,
  RawClose,
};

const char* call_kind_name(CallKind kind);

struct CallRecord {
  CallKind kind;
  std::chrono::steady_clock::time_point at;  // when the call started
  std::chrono::steady_clock::time_point end;  // when it returned
  std::string path;
  std::vector<uint8_t> data;  // bytes written, or bytes read
  size_t buffer_length = 0;   // the length the caller passed (writes and reads)
  int timeout_ms = 0;
  bool ok = true;
  std::string error;  // the failure text or number, when !ok
  std::string thread_name;  // the calling thread's name
};

}  // namespace dz::sim
