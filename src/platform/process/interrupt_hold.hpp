#pragma once
// Keeps a first interrupt (SIGINT, SIGTERM) from cutting work that must run
// to its end, such as a firmware write: while a hold lives, the first signal
// writes its notice to standard error and is remembered, and the next one
// writes its last words and ends the process at once with its exit code.
// When the hold ends, the signals' earlier handling comes back (by default
// they end the process).
#include <string>

namespace dz::platform {

class InterruptHold {
 public:
  // One hold at a time; the lines are written as they are, each followed by
  // a line feed.
  InterruptHold(std::string first_notice, std::string last_words, int exit_code);
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

  // A first signal came while the hold lived.
  bool interrupted() const;

 private:
  std::string first_notice_;
  std::string last_words_;
};

}  // namespace dz::platform
