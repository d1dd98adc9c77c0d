// One stored one-hour session as the program writes it (a meeting recorded
// from the receiver, its transcript of `segments` Chinese segments and its
// summary), the history both listing benches are made of.
#pragma once

#include <cstdint>
#include <string>

#include "ai_minutes_service/minutes_records.hpp"

namespace dz::bench {

// Its folder is `root`/<its id>.
inline ai_minutes::AiMinutesSession one_hour_session(int index, int segments, const std::string& root) {
  ai_minutes::AiMinutesSession s;
  s.id = "aim_" + std::to_string(1700000000000ll + index);
  const std::string local_dir = root + "/" + s.id;
  s.title = "周会 " + std::to_string(index);
  s.source = "rxRealtime";
  s.scene = "meeting";
  s.mode = "chunked";
  s.status = "completed";
  s.localDir = local_dir;
  s.audioPath = local_dir + "/rx_capture.wav";
  s.sampleRate = 48000;
  s.channels = 4;
  s.durationMs = 3600000;
  s.sizeBytes = 1382400044;
  s.cloudJobId = "job-" + std::to_string(index);
  for (int k = 0; k < segments; ++k) {
    s.transcript.push_back({static_cast<uint64_t>(k) * 4000, static_cast<uint64_t>(k) * 4000 + 3500,
                            "S" + std::to_string(1 + k % 4), k % 2 ? "李工" : "王经理",
                            "今天先确认设备固件升级的时间安排，再看无线连接的测试结果（第 " + std::to_string(k + 1) + " 段）。",
                            0.9f});
  }
  s.summary = ai_minutes::AiSummary{"纪要", "meeting", {"要点一", "要点二"}, {"结论"}, {"风险"}, {{"任务", "李四", "周五", 0.8f}}};
  s.createdAt = s.updatedAt = std::to_string(1700000000000ll + index);
  return s;
}

}  // namespace dz::bench
