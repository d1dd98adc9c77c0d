#include "headless/output.hpp"

#include <csignal>
#include <cstdio>

namespace dz::headless {

void write_stdout_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void prepare_output_streams() {
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace dz::headless
