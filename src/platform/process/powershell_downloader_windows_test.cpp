// The Windows downloader's script and argument vector.
#include "platform/process/powershell_downloader.hpp"

#include <gtest/gtest.h>

namespace dz::platform {
namespace {

// Checks the downloader's script as text, without running it, along with its file name and the
// PowerShell argument vector. The inputs must reach the script as separate arguments and never as
// part of its source, and certain checks must stand before the steps they guard. The comparisons
// are on exact strings, so a reworded script needs matching changes here.
TEST(PowershellDownloader, ScriptTextTakesItsInputsOnlyAsParameters) {
  const std::string_view script = downloader_script_text();
  EXPECT_TRUE(script.starts_with("param(\n  [Parameter(Mandatory = $true)][string]$url,"));
  EXPECT_NE(script.find("$ErrorActionPreference = 'Stop'"), std::string_view::npos);
  EXPECT_NE(script.find("$request.UserAgent = 'DeziZovav'"), std::string_view::npos);
  EXPECT_NE(script.find("throw \"refused redirect to non-https address:"), std::string_view::npos);
  EXPECT_NE(script.find("New-Object byte[] 65536"), std::string_view::npos);
  EXPECT_NE(script.find("throw \"download incomplete: $downloaded/$total\""), std::string_view::npos);
  EXPECT_NE(script.find("Move-Item -LiteralPath $partial -Destination $output -Force"), std::string_view::npos);
  EXPECT_EQ(downloader_script_name(1234), "dezizovav-download-1234.ps1");
  // A negative number becomes 0 in the name, so no minus sign gets into it.
  EXPECT_EQ(downloader_script_name(-5), "dezizovav-download-0.ps1");
  // A quote, a semicolon and a `$(...)` expression would mean something to PowerShell inside
  // script source; here the URL must come back unchanged as one element.
  const std::string odd_url = "https://h/a';$(calc)";
  EXPECT_EQ(downloader_powershell_arguments("C:\\t\\s.ps1", odd_url, "C:\\o.exe", "C:\\o.exe.partial"),
            (std::vector<std::string>{"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                      "C:\\t\\s.ps1", odd_url, "C:\\o.exe", "C:\\o.exe.partial"}));
  // The size limit and the bound, too, only as parameters; the checks come
  // before the block is written, the bound's also before the body is read.
  EXPECT_EQ(downloader_powershell_arguments("s.ps1", "u", "o", "p", 65536, 1 << 30),
            (std::vector<std::string>{"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", "s.ps1",
                                      "u", "o", "p", "-limit", "65536", "-bound", "1073741824"}));
  // A missing left-hand text fails here too: find() then gives npos, the largest value, which is
  // less than nothing.
  EXPECT_LT(script.find("throw \"download larger than expected:"), script.find("$file.Write($buffer, 0, $read)"));
  EXPECT_LT(script.find("BEYOND_BOUND $bound"), script.find("GetResponseStream()"));
}

}  // namespace
}  // namespace dz::platform
