#pragma once
// Room for a text of tens of megabytes that is written once and handed on
// (a command's long answer). Every fresh page of memory costs a fault when it
// is first written, and under a hypervisor a fault of a small page costs more
// than writing the page itself: such room asks the system for large pages
// where it grants them (best effort; nothing changes where it does not).
#include <cstddef>
#include <string>

namespace dz {

// An empty text with room for at least `bytes`.
std::string large_text(size_t bytes);

}  // namespace dz
