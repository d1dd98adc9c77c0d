#pragma once
// The console's version line ("FWVER name=… board=… sn=…") and the display
// label made from it.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "serial_ota/console_records.hpp"

namespace dz::serial_ota {

// Output that marks the receiver's console.
inline constexpr std::array<std::string_view, 5> kRxConsoleMarkers{"ui dynfps", "vsync ", "ETA6917", "lv_", "panel "};

// What begins the console's version line.
inline constexpr std::string_view kFwverMark = "FWVER ";

// The first "FWVER " line of the text, once its line feed has come; none
// without a "name=" piece.
std::optional<ConsoleVersion> parse_fwver_line(std::string_view text);

// "RX 2.1.0 #12CD": the console kind by board, the version name and the
// upper-cased last four characters of sn (left out when empty or "unknown").
std::string console_label(const ConsoleVersion& version);

inline constexpr std::string_view kOldRxFirmwareLabel = "RX（旧固件，版本未知）";

}  // namespace dz::serial_ota
