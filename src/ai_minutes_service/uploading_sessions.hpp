#pragma once
// The process-wide set of sessions being uploaded. An id is in it from the
// moment an upload is admitted until that upload's task has ended; the listing
// and the deletion leave such sessions alone.
#include <set>
#include <string>
#include <string_view>

#include "ai_minutes_service/poison_lock.hpp"
#include "common/result.hpp"

namespace dz::ai_minutes {

class UploadingSessions {
 public:
  // Adds the id: "upload state lock poisoned" when the lock is broken,
  // "该会话已在上传中" when the session is being uploaded already.
  Status admit(const std::string& session_id);
  // Removes the id; skipped when the lock is broken.
  void remove(const std::string& session_id);
  // False when the lock is broken.
  bool contains(std::string_view session_id);

 private:
  PoisonLock lock_;
  std::set<std::string, std::less<>> ids_;
};

// The one set of the process, created on first use.
UploadingSessions& uploading_sessions();

bool is_session_uploading(std::string_view session_id);

}  // namespace dz::ai_minutes
