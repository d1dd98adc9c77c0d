#include "platform/process/interrupt_hold.hpp"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace dz::platform {

namespace {

// What the handler needs, set before it is installed and left alone while it
// is: a handler may only read plain values and atomics.
std::atomic<int> g_signals{0};
std::atomic<bool> g_held{false};
const char* g_first = nullptr;
size_t g_first_size = 0;
const char* g_last = nullptr;
size_t g_last_size = 0;
int g_exit_code = 1;
struct sigaction g_old_int, g_old_term;

void write_all(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void on_signal(int) {
  const int saved = errno;  // the interrupted code may be about to read it
  if (g_signals.fetch_add(1) == 0) {
    write_all(g_first, g_first_size);
    errno = saved;
    return;
  }
  write_all(g_last, g_last_size);
  ::_exit(g_exit_code);
}

}  // namespace

InterruptHold::InterruptHold(std::string first_notice, std::string last_words, int exit_code)
    : first_notice_(std::move(first_notice) + '\n'), last_words_(std::move(last_words) + '\n') {
  [[maybe_unused]] const bool was_held = g_held.exchange(true);
  assert(!was_held && "one interrupt hold at a time");
  g_signals = 0;
  g_first = first_notice_.data();
  g_first_size = first_notice_.size();
  g_last = last_words_.data();
  g_last_size = last_words_.size();
  g_exit_code = exit_code;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Both signals are held off while the handler runs, so that the second
  // one always meets a finished first notice.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // Calls that the signal meets go on, as far as the system restarts them.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_old_int);
  ::sigaction(SIGTERM, &action, &g_old_term);
}

InterruptHold::~InterruptHold() {
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
  g_held = false;
}

bool InterruptHold::interrupted() const { return g_signals.load() > 0; }

}  // namespace dz::platform
