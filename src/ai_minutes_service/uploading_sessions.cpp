/*
 * Admission checks and inserts under one hold of the lock, so of two uploads racing for the same
 * id one is refused. Removal and lookup take that same lock, and the free functions reach them
 * through one shared instance.
 */
#include "ai_minutes_service/uploading_sessions.hpp"

namespace dz::ai_minutes {

Status UploadingSessions::admit(const std::string& session_id) {
  auto guard = lock_.lock();
  if (!guard) return Err("upload state lock poisoned");
  if (ids_.contains(session_id)) return Err("该会话已在上传中");
  ids_.insert(session_id);
  return {};
}

void UploadingSessions::remove(const std::string& session_id) {
  auto guard = lock_.lock();
  if (!guard) return;
  if (auto it = ids_.find(session_id); it != ids_.end()) ids_.erase(it);
}

bool UploadingSessions::contains(std::string_view session_id) {
  auto guard = lock_.lock();
  if (!guard) return false;
  // The set's transparent comparator lets find take the view without building a string.
  return ids_.find(session_id) != ids_.end();
}

UploadingSessions& uploading_sessions() {
  static UploadingSessions* set = new UploadingSessions();  // process-wide, never released
  return *set;
}

bool is_session_uploading(std::string_view session_id) { return uploading_sessions().contains(session_id); }

}  // namespace dz::ai_minutes
