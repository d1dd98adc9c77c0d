#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "common/os_error.hpp"
#include "platform/process/launcher.hpp"
#include "platform/process/launcher_show_items_linux.hpp"

extern char** environ;

namespace dz::platform {
namespace {

class LinuxLauncher final : public Launcher {
 public:
  Status spawn(const std::vector<std::string>& argv) override {
    if (argv.empty()) return Err(os_error_text(EINVAL));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return Err(os_error_text(rc));
    // The child is not waited for by the caller; a detached reaper collects
    // its exit status so that it does not linger as a zombie.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }

  Status open_folder(const std::filesystem::path& folder) override {
    return spawn({"xdg-open", folder.string()});
  }

  Status open_url(const std::string& url) override { return spawn({"xdg-open", url}); }

  Status show_file(const std::filesystem::path& file) override {
    if (show_items(file)) return {};
    return open_folder(file.parent_path());
  }
};

}  // namespace

Launcher& system_launcher() {
  static LinuxLauncher launcher;
  return launcher;
}

}  // namespace dz::platform
