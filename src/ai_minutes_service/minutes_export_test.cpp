/*
 * Pins the exported documents byte for byte, first from sessions built in memory and then through
 * the full export with a real data folder. The in-memory cases cover both formats, the label
 * fallbacks and the optional sections. The last test runs its steps on one stored session and one
 * target file, so their order matters: each step relies on what the earlier ones left on disk.
 */
#include <gtest/gtest.h>

#include "ai_minutes_service/minutes_export.hpp"
#include "support/ai_minutes/test_support.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;
namespace fs = std::filesystem;

AiMinutesSession example() {
  AiMinutesSession s;
  s.id = "aim_x";
  s.title = "T";
  s.scene = "meeting";
  s.source = "fileImport";
  // The times are picked to show rounding down: 3725000 ms is 62:05, 61500 is 01:01 and 125999 is
  // 02:05, one millisecond short of 02:06.
  s.durationMs = 3725000;
  s.transcript = {{61500, 125999, "id", "A", "X", std::nullopt}};
  return s;
}

TEST(MinutesExport, TheTwoExamplesByteForByte) {
  EXPECT_EQ(render_minutes(example(), "txt"), "T\n场景：会议　来源：文件导入　时长：62:05\n\n【转写】\n[01:01 - 02:05] A：X\n");
  EXPECT_EQ(render_minutes(example(), "markdown"),
            "# T\n\n- 场景：会议\n- 来源：文件导入\n- 时长：62:05\n\n## 转写\n\n- **A** [01:01 - 02:05]：X\n");
  // Near misses of the two accepted format names, including other letter case, all fall back to
  // plain text.
  for (const char* plain : {"MD", "text", "", "Markdown"}) {
    EXPECT_TRUE(render_minutes(example(), plain).starts_with("T\n")) << plain;
  }
  EXPECT_TRUE(render_minutes(example(), "md").starts_with("# T\n"));
}

TEST(MinutesExport, SummarySectionsAndLabels) {
  AiMinutesSession s = example();
  s.durationMs.reset();
  s.transcript.clear();
  s.scene = "Meeting";
  s.source = "upload";
  // The values follow the member order: title, detectedScene, summary, decisions, risks,
  // actionItems. Neither "ignored" may show up in the output.
  s.summary = AiSummary{"ignored", "ignored", {"P"}, {}, {}, {}};
  EXPECT_EQ(render_minutes(s, "txt"), "T\n场景：Meeting　来源：upload\n\n【摘要】\n- P\n\n");
  EXPECT_EQ(render_minutes(s, "md"), "# T\n\n- 场景：Meeting\n- 来源：upload\n\n## 摘要\n\n- P\n\n");

  s.scene = "memo";
  s.source = "rxRealtime";
  // The four items cover owner with date, owner alone, a date that is present but empty, and
  // neither. The empty date must keep its label, and the confidence of the last must not be
  // printed.
  s.summary = AiSummary{"", "", {}, {"D"}, {"R"},
                        {{"a", "O", "Fri", {}}, {"b", "O", {}, {}}, {"c", {}, "", {}}, {"d", {}, {}, 0.5f}}};
  // The first segment falls back to the speaker id and keeps its line break. The second ends
  // before it starts and has no speaker, and is still rendered without complaint.
  s.transcript = {{0, 999, "spk", "", "line\nnext", {}}, {3725000, 0, "", "", "", {}}};
  EXPECT_EQ(render_minutes(s, "txt"),
            "T\n场景：个人备忘　来源：RX 实时录制\n\n【摘要】\n\n【结论】\n- D\n\n【待办】\n- a　负责人：O　截止：Fri\n"
            "- b　负责人：O\n- c　截止：\n- d\n\n【风险】\n- R\n\n【转写】\n[00:00 - 00:00] spk：line\nnext\n"
            "[62:05 - 00:00] ：\n");
  EXPECT_EQ(render_minutes(s, "md"),
            "# T\n\n- 场景：个人备忘\n- 来源：RX 实时录制\n\n## 摘要\n\n\n## 结论\n\n- D\n\n## 待办\n\n"
            "- [ ] a（负责人：O，截止：Fri）\n- [ ] b（负责人：O）\n- [ ] c（截止：）\n- [ ] d\n\n## 风险\n\n- R\n\n"
            "## 转写\n\n- **spk** [00:00 - 00:00]：line\nnext\n- **** [62:05 - 00:00]：\n");
}

TEST(MinutesExport, LabelsAndClock) {
  const std::pair<const char*, const char*> scenes[] = {
      {"auto", "自动识别"}, {"meeting", "会议"}, {"interview", "采访"}, {"course", "课程"}, {"sales", "销售"},
      {"support", "客服"}, {"podcast", "播客"}, {"memo", "个人备忘"}, {"workshop", "workshop"}, {"", ""}};
  for (const auto& [code, label] : scenes) EXPECT_EQ(scene_label(code), label);
  EXPECT_EQ(format_clock(999), "00:00");
  EXPECT_EQ(format_clock(6000000), "100:00");
}

TEST(MinutesExport, WritesTheStoredSession) {
  DataFolder data;
  AiMinutesSession s = stored_session("aim_e", "completed", "1");
  const fs::path target = data.dir() / "out.md";
  // The session can be loaded but has no transcript or summary, so the refusal must come before
  // the target is created.
  EXPECT_EQ(ai_minutes_export_session("aim_e", "md", target.string()).error(), "该会话还没有可导出的转写或纪要内容");
  EXPECT_FALSE(fs::exists(target));

  s.transcript = example().transcript;
  ASSERT_TRUE(save_session(s));
  // Longer than the new document, so any leftover tail from writing over the old bytes would show
  // in the comparison.
  write_file(target, std::string(5000, 'z'));
  EXPECT_EQ(*ai_minutes_export_session("aim_e", "md", target.string()), target.string());
  EXPECT_EQ(read_file(target), render_minutes(s, "md")) << "an earlier longer file is replaced whole";

  // The parent folder does not exist, and the export must report that instead of creating it.
  const fs::path missing = data.dir() / "no" / "out.txt";
  EXPECT_EQ(ai_minutes_export_session("aim_e", "txt", missing.string()).error(),
            "写入导出文件失败:No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  EXPECT_EQ(ai_minutes_export_session("aim.e", "txt", target.string()).error(), "invalid AI minutes session id");
  EXPECT_TRUE(ai_minutes_export_session("aim_none", "txt", target.string()).error().starts_with("read AI minutes"));
  EXPECT_EQ(read_file(target), render_minutes(s, "md")) << "failed exports leave the earlier file";
}

}  // namespace
}  // namespace dz::ai_minutes
