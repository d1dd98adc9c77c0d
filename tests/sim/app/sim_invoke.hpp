#pragma once
// A page call from a file, for window tests that need a long device job
// running in the desktop program without driving the page: once the file
// appears it is read as {"cmd": name, "args": {...}}, the call goes through
// the command dispatcher as the page's calls do, and its answer is written to
// "<file>.reply" as {"ok": true|false, "value": result or error text}.
// Write the file whole (a rename), or it may be read half written. Test-only.
#include <string>

namespace dz::sim {

// Watches for the file on a thread of its own, for at most 15 minutes.
void start_invoke_from_file(std::string file);

}  // namespace dz::sim
