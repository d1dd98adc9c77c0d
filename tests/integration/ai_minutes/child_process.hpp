#pragma once
// A child process of the AI minutes process tests whose standard output is
// read line by line; killed (SIGKILL) and waited for if it still runs when
// the object goes. Test-only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace dz::ai_minutes {

class ChildProcess {
 public:
  ChildProcess(std::string program, std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    args.insert(args.begin(), program);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_) std::fclose(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line, or nothing at the end of the output.
  std::optional<std::string> line() {
    char* text = nullptr;
    size_t size = 0;
    const ssize_t n = ::getline(&text, &size, out_);
    std::optional<std::string> out;
    if (n > 0) out = std::string(text, static_cast<size_t>(n - (text[n - 1] == '\n')));
    std::free(text);
    return out;
  }
  void signal(int number) { ::kill(pid_, number); }
  void kill_hard() { signal(SIGKILL); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

}  // namespace dz::ai_minutes
