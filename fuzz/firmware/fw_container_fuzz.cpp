// The ".fw" container directory and the version texts found inside it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/utf8.hpp"
#include "upgrade_service/firmware_files/firmware_container.hpp"
#include "upgrade_service/firmware_files/firmware_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  auto entries = dz::upgrade::parse_fw_container(bytes);
  if (entries) {
    for (const auto& e : *entries) {
      // Widened to 64 bits so that the sum cannot wrap: in 32 bits, offset 0xFFFFFFF0 plus length
      // 0x20 would be 0x10 and pass. It must come before subspan, which is undefined out of range.
      if (uint64_t{e.offset} + e.length > size) __builtin_trap();
      const std::string text = dz::utf8::decode_lossy(bytes.subspan(e.offset, e.length));
      (void)dz::upgrade::atttest_version_name(text);
      (void)dz::upgrade::parse_fw_ver_txt(text);
    }
  }
  // The same input is also read as plain text, so the text readers run even when the container is
  // refused.
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto info = dz::upgrade::parse_fw_ver_txt(raw);
  (void)dz::upgrade::firmware_version_display(info.version_name, info.version_code);
  (void)dz::upgrade::xml_tag_text(raw, "version_code");
  (void)dz::upgrade::atttest_version_name(raw);
  (void)dz::upgrade::parse_version_code(raw);
  return 0;
}
