// The UI batch manifest reader on any text: the loader's UTF-8 check, then
// the strict reader of the manifest and its steps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/utf8.hpp"
#include "ui_batch/manifest.hpp"
#include "ui_batch/ui_batch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!dz::utf8::is_valid(text)) return 0;
  auto manifest = dz::ui_batch::parse_ui_batch_manifest(text);
  if (!manifest) return 0;
  for (const auto& step : manifest->steps) {
    (void)dz::ui_batch::sanitize_batch_name(step.type);
    if (step.label) (void)dz::ui_batch::sanitize_batch_name(*step.label);
  }
  return 0;
}
