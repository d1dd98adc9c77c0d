/*
 * Turns a stored session into a readable document and writes it to a path the caller chose. An
 * export checks the id, loads the session, refuses one with nothing to show, renders it in memory
 * and only then touches the target. The two renderers walk the same sections in the same order,
 * header, summary, transcript, and differ in markup, so a new section belongs in both. Labels and
 * clock times come from shared helpers, which keeps both forms in the same words.
 */
#include "ai_minutes_service/minutes_export.hpp"

#include <fmt/format.h>

#include "ai_minutes_service/session_store.hpp"
#include "app_log/pending_exports.hpp"
#include "common/os_error.hpp"

namespace dz::ai_minutes {
namespace {

// Answers a reference into the segment, so the result must not outlive it. With both name and id
// empty the speaker comes out as an empty string.
const std::string& speaker(const AiTranscriptSegment& segment) {
  return segment.speakerName.empty() ? segment.speakerId : segment.speakerName;
}

std::string render_text(const AiMinutesSession& s) {
  std::string out = s.title + "\n";
  out += "场景：" + scene_label(s.scene) + "　来源：" + source_label(s.source);
  // Tests whether a duration is present, not its value, so a known duration of 0 is still printed
  // as 00:00.
  if (s.durationMs) out += "　时长：" + format_clock(*s.durationMs);
  out += "\n\n";
  if (s.summary) {
    const AiSummary& summary = *s.summary;
    // This heading appears whenever a summary exists, even with no points, while the three later
    // sections vanish when empty. The summary's own title and detectedScene are not printed.
    out += "【摘要】\n";
    for (const auto& point : summary.summary) out += "- " + point + "\n";
    if (!summary.decisions.empty()) {
      out += "\n【结论】\n";
      for (const auto& decision : summary.decisions) out += "- " + decision + "\n";
    }
    if (!summary.actionItems.empty()) {
      out += "\n【待办】\n";
      for (const auto& item : summary.actionItems) {
        out += "- " + item.task;
        if (item.owner) out += "　负责人：" + *item.owner;
        if (item.due) out += "　截止：" + *item.due;
        out += "\n";
      }
    }
    if (!summary.risks.empty()) {
      out += "\n【风险】\n";
      for (const auto& risk : summary.risks) out += "- " + risk + "\n";
    }
    out += "\n";
  }
  if (!s.transcript.empty()) {
    out += "【转写】\n";
    for (const auto& segment : s.transcript) {
      out += "[" + format_clock(segment.startMs) + " - " + format_clock(segment.endMs) + "] " + speaker(segment) +
             "：" + segment.text + "\n";
    }
  }
  return out;
}

// Joins owner and due date in one pair of brackets, which is why the case with both comes first.
// An owner or date that is present but empty still gets its label.
std::string action_suffix(const AiActionItem& item) {
  if (item.owner && item.due) return "（负责人：" + *item.owner + "，截止：" + *item.due + "）";
  if (item.owner) return "（负责人：" + *item.owner + "）";
  if (item.due) return "（截止：" + *item.due + "）";
  return {};
}

std::string render_markdown(const AiMinutesSession& s) {
  std::string out = "# " + s.title + "\n\n";
  out += "- 场景：" + scene_label(s.scene) + "\n- 来源：" + source_label(s.source) + "\n";
  if (s.durationMs) out += "- 时长：" + format_clock(*s.durationMs) + "\n";
  out += "\n";
  if (s.summary) {
    const AiSummary& summary = *s.summary;
    out += "## 摘要\n\n";
    for (const auto& point : summary.summary) out += "- " + point + "\n";
    if (!summary.decisions.empty()) {
      out += "\n## 结论\n\n";
      for (const auto& decision : summary.decisions) out += "- " + decision + "\n";
    }
    if (!summary.actionItems.empty()) {
      out += "\n## 待办\n\n";
      for (const auto& item : summary.actionItems) out += "- [ ] " + item.task + action_suffix(item) + "\n";
    }
    if (!summary.risks.empty()) {
      out += "\n## 风险\n\n";
      for (const auto& risk : summary.risks) out += "- " + risk + "\n";
    }
    out += "\n";
  }
  if (!s.transcript.empty()) {
    out += "## 转写\n\n";
    for (const auto& segment : s.transcript) {
      out += "- **" + speaker(segment) + "** [" + format_clock(segment.startMs) + " - " + format_clock(segment.endMs) +
             "]：" + segment.text + "\n";
    }
  }
  return out;
}

}  // namespace

std::string scene_label(const std::string& scene) {
  if (scene == "auto") return "自动识别";
  if (scene == "meeting") return "会议";
  if (scene == "interview") return "采访";
  if (scene == "course") return "课程";
  if (scene == "sales") return "销售";
  if (scene == "support") return "客服";
  if (scene == "podcast") return "播客";
  if (scene == "memo") return "个人备忘";
  // An unknown code is shown as it stands; matching is case sensitive, so "Meeting" stays
  // "Meeting".
  return scene;
}

std::string source_label(const std::string& source) {
  if (source == "rxRealtime") return "RX 实时录制";
  if (source == "fileImport") return "文件导入";
  return source;
}

// Both divisions round down: 3725000 ms gives 62 minutes and 3725 % 60 = 5 seconds, "62:05", and
// 999 ms gives "00:00".
std::string format_clock(uint64_t ms) { return fmt::format("{:02}:{:02}", ms / 60000, ms / 1000 % 60); }

std::string render_minutes(const AiMinutesSession& session, std::string_view format) {
  return format == "md" || format == "markdown" ? render_markdown(session) : render_text(session);
}

Result<std::string> ai_minutes_export_session(const std::string& session_id, const std::string& format,
                                              const std::string& target_path) {
  if (auto valid = check_session_id(session_id); !valid) return Err(std::move(valid.error()));
  auto session = load_session(session_id);
  if (!session) return Err(std::move(session.error()));
  // A summary with empty lists still counts as content; only a session with neither part is
  // refused, before any file is written.
  if (session->transcript.empty() && !session->summary) return Err("该会话还没有可导出的转写或纪要内容");
  const std::string document = render_minutes(*session, format);
  // A nonzero answer is the system error number, which becomes the end of the message.
  if (auto error = app_log::write_export_file(target_path, document)) {
    return Err("写入导出文件失败:" + os_error_text(error));
  }
  return target_path;
}

}  // namespace dz::ai_minutes
