#pragma once
// Whole-file writes that never leave a half-written file: the bytes go to a
// temporary file in the same folder, are flushed to disk, and the temporary
// file is then renamed (or linked) into place.
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace dz {

enum class IfExists { Replace, Fail };

// Told the temporary file's path just before the file is made (again for each
// new name, should one be taken already): how a writer notes what a kill in
// that moment would leave behind.
using TemporaryNamed = std::function<void(const std::filesystem::path& temporary)>;

// Whether `name` is one of the temporary names a write of `target` uses
// (".<file name>.<ten letters or digits>.tmp" in the target's folder).
bool is_temporary_name_of(std::string_view name, const std::filesystem::path& target);

// Writes `data` to `path` atomically. With IfExists::Fail an existing file is
// left alone and the result is std::errc::file_exists. On any failure the
// temporary file is removed and the target is untouched.
//
// IfExists::Fail publishes by a hard link, which refuses an existing name. On
// a file system without hard links (vfat, exfat, some FUSE mounts) it renames
// without replacing instead, and where that is not supported either it
// creates the final name exclusively and writes it there: an existing file is
// still never replaced, and a failed write removes what it wrote, but another
// reader can see the file while it is being written, and a crash in that
// moment leaves it partly written.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                  IfExists if_exists = IfExists::Replace, const TemporaryNamed& named = {});

// The calls that put a finished temporary file under a name that must not
// exist yet. Each answers 0, or -1 with errno set; nullptr is the system's own
// (link(2); renameat2(2) with RENAME_NOREPLACE). Given to play a file system
// that lacks one of them.
struct ExclusivePublish {
  int (*link)(const char* from, const char* to) = nullptr;
  int (*rename_noreplace)(const char* from, const char* to) = nullptr;
};

// write_file_atomic with IfExists::Fail, publishing through `publish`.
std::error_code write_file_exclusive(const std::filesystem::path& path, std::string_view data,
                                     const ExclusivePublish& publish, const TemporaryNamed& named = {});

}  // namespace dz
