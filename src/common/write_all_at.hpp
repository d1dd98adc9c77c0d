#pragma once
// Writes all of `data` into the open file at `offset` (pwrite, again after
// an interruption or a short write). False on the first failure; errno then
// tells why (EIO for a write that took nothing).
#include <sys/types.h>

#include <string_view>

namespace dz {

bool write_all_at(int fd, std::string_view data, off_t offset);

}  // namespace dz
