// The install helper: a one-shot PowerShell script, run elevated, that waits
// for this program to end, checks the installer's digest, uninstalls the
// installed version, installs the new one and restarts the program.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <thread>

#include "app_update_service/app_update_service.hpp"
#include "common/clock.hpp"
#include "common/os_error.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/elevation.hpp"

namespace dz::app_update {
namespace fs = std::filesystem;
namespace {

// The fixed body after the header lines. Values from outside are only in the
// header, as quoted literals.
constexpr std::string_view kHelperBody = R"PS($productName = 'DeziZovav'
$logDir = Join-Path $env:LOCALAPPDATA 'DeziZovav\logs'
$logPath = Join-Path $logDir ('app-update-install_{0}.log' -f (Get-Date -Format 'yyyy-MM-dd'))

function Write-UpdateLog([string]$message) {
  if (-not (Test-Path -LiteralPath $logDir)) { New-Item -ItemType Directory -Path $logDir -Force | Out-Null }
  $line = '{0}  {1}' -f (Get-Date -Format 'yyyy-MM-dd HH:mm:ss'), $message
  Add-Content -LiteralPath $logPath -Value $line -Encoding UTF8
}

function Split-CommandLine([string]$commandLine) {
  $text = $commandLine.Trim()
  if ([string]::IsNullOrWhiteSpace($text)) { throw 'empty command line' }
  if ($text.StartsWith('"')) {
    $end = $text.IndexOf('"', 1)
    if ($end -gt 0) {
      return @($text.Substring(1, $end - 1), $text.Substring($end + 1).Trim())
    }
  }
  $space = $text.IndexOf(' ')
  if ($space -lt 0) { return @($text, '') }
  return @($text.Substring(0, $space), $text.Substring($space + 1).Trim())
}

function Invoke-UpdateProcess([string]$filePath, [string]$arguments, [string]$label) {
  Write-UpdateLog "$label start: $filePath $arguments"
  if ([string]::IsNullOrWhiteSpace($arguments)) {
    $process = Start-Process -FilePath $filePath -Wait -PassThru -WindowStyle Hidden
  } else {
    $process = Start-Process -FilePath $filePath -ArgumentList $arguments -Wait -PassThru -WindowStyle Hidden
  }
  Write-UpdateLog "$label exit code: $($process.ExitCode)"
  return $process.ExitCode
}

function Get-DeziZovavUninstallEntry {
  $roots = @(
    'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall',
    'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
  )
  foreach ($root in $roots) {
    if (-not (Test-Path -LiteralPath $root)) { continue }
    foreach ($key in Get-ChildItem -LiteralPath $root -ErrorAction SilentlyContinue) {
      $values = Get-ItemProperty -LiteralPath $key.PSPath -ErrorAction SilentlyContinue
      if ($null -eq $values) { continue }
      if (($values.DisplayName -and $values.DisplayName -ieq $productName) -or ($key.PSChildName -ieq $productName)) {
        return $values
      }
    }
  }
  return $null
}

try {
  Write-UpdateLog "helper started, installer=$installerPath, currentPid=$currentPid"
  $actualSha256 = (Get-FileHash -LiteralPath $installerPath -Algorithm SHA256).Hash
  if ($actualSha256 -ine $installerSha256) { throw 'installer digest mismatch' }
  $current = Get-Process -Id $currentPid -ErrorAction SilentlyContinue
  if ($null -ne $current) {
    Write-UpdateLog 'waiting current DeziZovav process to exit'
    if (-not $current.WaitForExit(30000)) {
      Write-UpdateLog 'current process did not exit in time; stopping it'
      Stop-Process -Id $currentPid -Force -ErrorAction SilentlyContinue
    }
  }
  $entry = Get-DeziZovavUninstallEntry
  if ($null -eq $entry) { throw 'DeziZovav uninstall entry was not found' }
  Write-UpdateLog "found installed version=$($entry.DisplayVersion), location=$($entry.InstallLocation)"
  $quiet = [string]$entry.QuietUninstallString
  if ([string]::IsNullOrWhiteSpace($quiet)) {
    $parts = Split-CommandLine ([string]$entry.UninstallString)
    $uninstallArgs = $parts[1]
    if ($uninstallArgs -notmatch '(^|\s)/S(\s|$)') { $uninstallArgs = ($uninstallArgs + ' /S').Trim() }
  } else {
    $parts = Split-CommandLine $quiet
    $uninstallArgs = $parts[1]
  }
  $uninstallCode = Invoke-UpdateProcess $parts[0] $uninstallArgs 'uninstall'
  if ($uninstallCode -ne 0) { throw "uninstall failed with exit code $uninstallCode" }
  $installCode = Invoke-UpdateProcess $installerPath '/S' 'install'
  if ($installCode -ne 0) { throw "install failed with exit code $installCode" }
  $candidates = @()
  if (-not [string]::IsNullOrWhiteSpace([string]$entry.InstallLocation)) {
    $candidates += (Join-Path ([string]$entry.InstallLocation).Trim('"') 'DeziZovav.exe')
  }
  $candidates += $currentExe
  $candidates += (Join-Path $env:ProgramFiles 'DeziZovav\DeziZovav.exe')
  if (${env:ProgramFiles(x86)}) { $candidates += (Join-Path ${env:ProgramFiles(x86)} 'DeziZovav\DeziZovav.exe') }
  $restartPath = $candidates | Where-Object { Test-Path -LiteralPath $_ } | Select-Object -First 1
  if ($restartPath) {
    Write-UpdateLog "restart DeziZovav: $restartPath"
    Start-Process -FilePath $restartPath
  } else {
    Write-UpdateLog 'restart skipped: DeziZovav.exe not found'
  }
  Write-UpdateLog 'update install completed'
} catch {
  Write-UpdateLog "update install failed: $($_.Exception.Message)"
  exit 1
} finally {
  Remove-Item -LiteralPath $PSCommandPath -Force -ErrorAction SilentlyContinue
}
)PS";

// Wall-clock nanoseconds since the Unix epoch, used to give each helper script its own name. A
// clock set before 1970 gives 0, not a negative number.
int64_t unix_nanos() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return nanos < 0 ? 0 : nanos;
}

}  // namespace

// Makes a single-quoted PowerShell literal. Inside one, neither $ nor the backtick has a special
// meaning and only a quote character can end it, so doubling the quotes is all the escaping
// needed. O'Neil becomes 'O''Neil', and empty text becomes ''.
std::string ps_quote(std::string_view text) {
  std::string out = "'";
  size_t at = 0;
  while (at < text.size()) {
    // Read as unsigned because plain char may be signed; the byte E2 would then be negative and
    // never equal 0xe2.
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // U+2018..U+201B are E2 80 98..9B; PowerShell reads them as single quotes too.
    if (c == 0xe2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
        static_cast<unsigned char>(text[at + 2]) >= 0x98 && static_cast<unsigned char>(text[at + 2]) <= 0x9b) {
      // All three bytes are written twice, so the pair reads back as one copy of the same
      // character and the UTF-8 stays whole. An E2 80 cut off at the end of the text fails the
      // length test above and is copied byte by byte.
      out.append(text.substr(at, 3));
      out.append(text.substr(at, 3));
      at += 3;
      continue;
    }
    // This adds the first half of the doubled quote; the next line adds the second.
    if (c == '\'') out.push_back('\'');
    out.push_back(static_cast<char>(c));
    ++at;
  }
  out.push_back('\'');
  return out;
}

// Builds the header of assignments and puts the fixed body after it. The 'Stop' preference comes
// first so that cmdlet errors that would otherwise only be printed reach the body's catch block,
// which logs them and exits with 1. The process id is an integer and goes in bare; each string
// goes through ps_quote.
std::string install_helper_script(std::string_view installer_path, std::string_view installer_sha256,
                                  int64_t process_id, std::string_view current_exe) {
  // The body is an argument, not part of the format string, since fmt would read its many braces
  // as replacement fields.
  return fmt::format("\n$ErrorActionPreference = 'Stop'\n$installerPath = {}\n$installerSha256 = {}\n"
                     "$currentPid = {}\n$currentExe = {}\n{}",
                     ps_quote(installer_path), ps_quote(installer_sha256), process_id, ps_quote(current_exe),
                     kHelperBody);
}

// Builds the command for a first PowerShell, whose only task is to start a second one with the
// RunAs verb, which asks for elevation. The path is quoted twice: ps_quote makes it a literal for
// the first shell, and the double quotes keep a path with spaces as one -File argument for the
// second. There is no -Wait, so the first shell ends while the helper runs on; the helper itself
// waits for this program to end.
std::string install_launch_command(std::string_view script_path) {
  return fmt::format(
      "$helper = {}; Start-Process -FilePath 'powershell.exe' -ArgumentList "
      "('-NoProfile -ExecutionPolicy Bypass -File \"' + $helper + '\"') -Verb RunAs -WindowStyle Hidden",
      ps_quote(script_path));
}

// For example, 1700 gives dezizovav-app-update-1700.ps1, and a negative value is treated as 0.
std::string install_script_name(int64_t nanos) {
  return fmt::format("dezizovav-app-update-{}.ps1", nanos < 0 ? 0 : nanos);
}

// Runs on its own thread, so request_exit must be callable from there. The delay gives
// install_app_update time to return its result before the program ends. The helper waits 30
// seconds for this process and then stops it by force, so the delay and the shutdown together
// should stay well below that.
void exit_after_install(std::function<void(int)> request_exit, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (request_exit) request_exit(0);
  else std::exit(0);
}

// Success means that the helper was started, not that the new version is installed; later failures
// appear only in the helper's log. The exit is scheduled as the last step, so after any error the
// program keeps running.
Status install_app_update(const std::string& path, std::function<void(int)> request_exit, const Timings& timings) {
  std::error_code ec;
  // With the error_code overload a failed lookup also yields false, so it is reported as a missing
  // installer and does not throw.
  if (!fs::exists(path, ec)) return Err("安装包不存在，请重新下载安装");
  // Hashed again right before the launch; only the installer verified in
  // this process may run with administrator rights.
  auto digest = check_verified_installer(path);
  // The digest returned here is also written into the script, where the helper compares it with
  // the file once more before it uninstalls anything.
  if (!digest) return Err(std::move(digest.error()));

  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return Err(fmt::format("创建安装助手失败：{}", os_error_text(ec)));
  const fs::path script = temp / install_script_name(unix_nanos());
  // The helper tries this path for the restart only after the install location found in the
  // registry.
  const std::string exe = platform::current_executable().value_or(std::string(kFallbackExecutable));
  // The path is made absolute because the elevated helper need not start in this program's working
  // directory. The process id tells it which process to wait for.
  const std::string text = install_helper_script(fs::absolute(path).string(), *digest, ::getpid(), exe);
  // A new file only: a name planted in the shared temporary folder is refused.
  const int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // An existing file of that name also ends here, because O_EXCL makes open fail with EEXIST.
  if (fd < 0) return Err(fmt::format("创建安装助手失败：{}", os_error_text(errno)));
  const ssize_t written = ::write(fd, text.data(), text.size());
  // Saved before close, which may overwrite errno.
  const int write_error = errno;
  ::close(fd);
  // A short write counts as a failure too, so a truncated script is deleted and never launched.
  if (written != static_cast<ssize_t>(text.size())) {
    fs::remove(script, ec);
    return Err(fmt::format("创建安装助手失败：{}", os_error_text(write_error)));
  }

  auto code = platform::run_elevated(
      {"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", install_launch_command(script.string())});
  if (!code) return Err(fmt::format("启动安装助手失败：{}", code.error()));
  // A declined elevation prompt makes Start-Process fail, which gives a nonzero code. The helper
  // has not run then and cannot delete its own script as it does in its finally block, so the
  // script is removed here.
  if (*code != 0) {
    fs::remove(script, ec);
    return Err("安装授权被取消或安装助手启动失败");
  }
  // The thread owns the moved callback and a copy of the delay, so it needs nothing from this call
  // after the return.
  std::thread(exit_after_install, std::move(request_exit), timings.exit_delay).detach();
  return {};
}

// The manual way to install: it starts the installer directly, with no helper script, and does not
// schedule an exit. It applies the same check as install_app_update, so a file that was not
// verified in this process is refused.
Status open_app_installer(const std::string& path, platform::Launcher& launcher) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return Err("安装包不存在，请重新下载");
  if (auto ok = check_verified_installer(path); !ok) return Err(std::move(ok.error()));
  if (auto started = launcher.spawn({path}); !started) return Err(fmt::format("打开安装包失败：{}", started.error()));
  return {};
}

}  // namespace dz::app_update
