/*
 * Turns step and batch records into JSON objects, and JSON values into text fit for a terminal
 * line or the report file. The batch form builds its events through the step form, so a step looks
 * the same on its own event line and in the final report.
 */
#include "ui_batch/report.hpp"

#include "common/line_text.hpp"

namespace dz::ui_batch {

namespace {

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json to_json(const UiBatchStepReport& r) {
  Json j = Json::object();
  j["index"] = r.index;
  j["stepType"] = r.stepType;
  j["id"] = nullable(r.id);
  j["section"] = r.section;
  j["label"] = nullable(r.label);
  j["status"] = r.status;
  j["action"] = nullable(r.action);
  j["path"] = nullable(r.path);
  j["metaPath"] = nullable(r.metaPath);
  j["elapsedMs"] = r.elapsedMs;
  j["error"] = nullable(r.error);
  return j;
}

Json to_json(const UiBatchReport& r) {
  Json j = Json::object();
  j["title"] = nullable(r.title);
  j["manifest"] = r.manifest;
  j["outputDir"] = r.outputDir;
  j["requestedPath"] = r.requestedPath;
  j["totalSteps"] = r.totalSteps;
  j["captures"] = r.captures;
  j["failed"] = r.failed;
  j["skipped"] = r.skipped;
  j["elapsedMs"] = r.elapsedMs;
  Json events = Json::array();
  // Events keep the order in which the steps ran; with none, the array stays [] instead of
  // becoming null.
  for (const auto& e : r.events) events.push_back(to_json(e));
  j["events"] = std::move(events);
  return j;
}

std::string compact_json(const Json& value) { return escape_terminal_controls(to_compact(value)); }

std::string pretty_json(const Json& value) { return escape_terminal_controls(to_pretty(value)); }

}  // namespace dz::ui_batch
