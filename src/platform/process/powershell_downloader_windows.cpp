// The PowerShell downloader of the Windows build. Its inputs reach it only as
// parameters; the text itself never changes. Like this program's own helper,
// it stops before writing a block that takes the body past the declared size
// or the bound, and at the answer when the announced length passes the bound.
#include "platform/process/powershell_downloader.hpp"

#include <fmt/format.h>

namespace dz::platform {

// Redirects are followed by hand so that every hop is checked for https; a relative Location is
// resolved against the current address, and the eleventh redirect fails. The tighter of limit and
// bound becomes the cap and decides the report: limit 50 with bound 80 stops at 50 with OVERSIZE,
// limit 100 with bound 80 stops at 80 with BEYOND_BOUND. A body of exactly the cap passes. Without
// an announced length the total is -1 and the completeness check is skipped. The rename comes
// last, so a failed run leaves the output untouched, though the partial file may remain.
std::string_view downloader_script_text() {
  // The PS delimiter is needed because the script itself contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  static constexpr std::string_view kScript = R"PS(param(
  [Parameter(Mandatory = $true)][string]$url,
  [Parameter(Mandatory = $true)][string]$output,
  [Parameter(Mandatory = $true)][string]$partial,
  [Int64]$limit = -1,
  [Int64]$bound = -1
)
$ErrorActionPreference = 'Stop'
$request = [System.Net.HttpWebRequest]::Create($url)
if ($request.RequestUri.Scheme -ne 'https') { throw "refused non-https address: $url" }
$request.Method = 'GET'
$request.UserAgent = 'DeziZovav'
$request.AllowAutoRedirect = $false
$response = $request.GetResponse()
$redirects = 0
while ([int]$response.StatusCode -ge 300 -and [int]$response.StatusCode -lt 400) {
  $location = $response.Headers['Location']
  $response.Close()
  $next = New-Object System.Uri($request.RequestUri, $location)
  if ($next.Scheme -ne 'https') { throw "refused redirect to non-https address: $($next.GetLeftPart([System.UriPartial]::Path))" }
  $redirects++
  if ($redirects -gt 10) { throw "too many redirects" }
  $request = [System.Net.HttpWebRequest]::Create($next)
  $request.Method = 'GET'
  $request.UserAgent = 'DeziZovav'
  $request.AllowAutoRedirect = $false
  $response = $request.GetResponse()
}
$total = [Int64]$response.ContentLength
if ($bound -ge 0 -and $total -gt $bound) {
  $response.Close()
  Write-Output "BEYOND_BOUND $bound"
  throw "download larger than its bound of $bound bytes"
}
$byDeclared = $limit -ge 0 -and ($bound -lt 0 -or $limit -le $bound)
$cap = if ($byDeclared) { $limit } else { $bound }
$stream = $response.GetResponseStream()
$file = [System.IO.File]::Open($partial, [System.IO.FileMode]::Create, [System.IO.FileAccess]::Write, [System.IO.FileShare]::None)
$downloaded = [Int64]0
try {
  $buffer = New-Object byte[] 65536
  Write-Output "PROGRESS $downloaded $total"
  while (($read = $stream.Read($buffer, 0, $buffer.Length)) -gt 0) {
    if ($cap -ge 0 -and $downloaded + $read -gt $cap) {
      if ($byDeclared) {
        Write-Output "OVERSIZE $($downloaded + $read) $limit"
        throw "download larger than expected: $($downloaded + $read)/$limit"
      }
      Write-Output "BEYOND_BOUND $bound"
      throw "download larger than its bound of $bound bytes"
    }
    $file.Write($buffer, 0, $read)
    $downloaded += $read
    Write-Output "PROGRESS $downloaded $total"
  }
} finally {
  $file.Close()
  $stream.Close()
  $response.Close()
}
if ($total -gt 0 -and $downloaded -ne $total) { throw "download incomplete: $downloaded/$total" }
Move-Item -LiteralPath $partial -Destination $output -Force
Write-Output "DONE $downloaded $total"
)PS";
  return kScript;
}

std::string downloader_script_name(int64_t unix_nanos) {
  // A negative stamp counts as 0, giving dezizovav-download-0.ps1; equal stamps give equal names.
  return fmt::format("dezizovav-download-{}.ps1", unix_nanos < 0 ? 0 : unix_nanos);
}

std::vector<std::string> downloader_powershell_arguments(const std::string& script_path, const std::string& url,
                                                         const std::string& output, const std::string& partial,
                                                         int64_t limit, int64_t bound) {
  // What follows the script path goes to the script. The last three values are bound by position,
  // so their order must match its param block: url, output, partial.
  std::vector<std::string> arguments{"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                     script_path, url, output, partial};
  // Zero is a real limit that refuses any non-empty body. A negative value is left out, and the
  // script's own default of -1 applies.
  if (limit >= 0) {
    arguments.push_back("-limit");
    arguments.push_back(std::to_string(limit));
  }
  if (bound >= 0) {
    arguments.push_back("-bound");
    arguments.push_back(std::to_string(bound));
  }
  return arguments;
}

}  // namespace dz::platform
