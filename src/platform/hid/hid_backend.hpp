#pragma once
// The process-wide choice of the HID platform: the real hidraw library and
// raw handles, unless a test or the test-only simulator executable installs
// others before the first use.
#include <memory>

#include "common/result.hpp"
#include "platform/hid/hid_library.hpp"
#include "platform/hid/raw_hid.hpp"

namespace dz::platform {

struct HidBackend {
  std::shared_ptr<HidLibrary> library;
  std::shared_ptr<RawHid> raw;
};

// Installs the HID library and the raw handles for the whole process. Must be
// called before anything uses the device link; fails (and changes nothing)
// once the backend has been handed out, or when either part is missing.
Status set_hid_backend(HidBackend backend);

// The installed backend, or the real one; the first call fixes the choice.
const HidBackend& hid_backend();

}  // namespace dz::platform
