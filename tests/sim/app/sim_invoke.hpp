#pragma once
// Page calls from a file, for window tests that need long work running in
// the desktop program without driving the page: once the file appears it is
// read as {"cmd": name, "args": {...}} and taken away (renamed to
// "<file>.taken"), the call goes through the command dispatcher as the page's
// calls do, and its answer is written to "<file>.reply" as {"ok": true|false,
// "value": result or error text}. A file that appears again is the next call
// (remove the reply first to tell the answers apart). Write the file whole (a
// rename), or it may be read half written. Test-only.
#include <string>

namespace dz::sim {

// Watches for the file on a thread of its own, for at most 15 minutes.
void start_invoke_from_file(std::string file);

}  // namespace dz::sim
