/*
 * Builds a screen model by starting from the built-in one and replacing the parts the scenario
 * gives. The raw size has to be read before the views, because it decides how many bytes each
 * frame file must hold. Frames are loaded and checked here, so a wrong file fails the load rather
 * than the run.
 */
#include "sim/app/scenario_screen.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/app/json_fields.hpp"

namespace dz::sim {

namespace {

// Demands the exact size, so both a cut-off file and one made for other dimensions are refused,
// with both byte counts in the message.
std::vector<uint8_t> read_frame(const std::filesystem::path& file, size_t expected) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read frame " + file.string());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() != expected)
    throw std::runtime_error("frame " + file.string() + " holds " + std::to_string(bytes.size()) + " bytes, not " +
                             std::to_string(expected));
  return bytes;
}

ChunkFaultKind fault_kind(const std::string& name) {
  if (name == "wrongIndex") return ChunkFaultKind::WrongIndex;
  if (name == "wrongCaptureId") return ChunkFaultKind::WrongCaptureId;
  if (name == "short") return ChunkFaultKind::Short;
  if (name == "silent") return ChunkFaultKind::Silent;
  if (name == "duplicate") return ChunkFaultKind::Duplicate;
  throw std::runtime_error("unknown chunk fault " + name);
}

}  // namespace

ScreenModel read_screen_model(const Json& j, const std::filesystem::path& base_dir) {
  ScreenModel m;
  m.raw_width = j.value<uint16_t>("rawWidth", m.raw_width);
  m.raw_height = j.value<uint16_t>("rawHeight", m.raw_height);
  m.orientation = j.value<uint8_t>("orientation", m.orientation);
  // A non-empty list replaces the built-in views altogether; a missing or empty one keeps them.
  if (auto views = j.find("views"); views != j.end() && !views->empty()) {
    m.views.clear();
    for (const auto& v : *views) {
      ScreenView view;
      view.focused_view = v.value<uint16_t>("focusedView", 0);
      if (auto frame = v.find("frame"); frame != v.end() && !frame->is_null()) {
        std::filesystem::path file = frame->get<std::string>();
        if (file.is_relative()) file = base_dir / file;
        // Two bytes a pixel: 294 x 126 needs 74088 bytes. The cast makes the product a size_t, as
        // two uint16_t would multiply as int.
        view.frame = read_frame(file, static_cast<size_t>(m.raw_width) * m.raw_height * 2);
      }
      m.views.push_back(std::move(view));
    }
  }
  if (auto state = j.find("state"); state != j.end()) {
    // Once "state" is present every field is overwritten: missing or null flags become 0, and
    // missing or null details become 0xFF.
    m.flags = opt_number<uint8_t>(*state, "flags").value_or(0);
    // The order fixes the index in `details`, from srcLevel at 0 to popup at 4.
    const char* keys[5] = {"srcLevel", "selected", "detail0", "detail1", "popup"};
    for (size_t i = 0; i < 5; ++i) m.details[i] = opt_number<uint8_t>(*state, keys[i]).value_or(0xFF);
  }
  if (auto meta = j.find("metadata"); meta != j.end()) {
    // Omitted fields stay empty, distinct from a given 0. Nothing is compared with the real frame,
    // so a scenario can announce values that disagree with it.
    auto& o = m.metadata;
    o.width = opt_number<uint16_t>(*meta, "width");
    o.height = opt_number<uint16_t>(*meta, "height");
    o.format = opt_number<uint8_t>(*meta, "format");
    o.orientation = opt_number<uint8_t>(*meta, "orientation");
    o.total_bytes = opt_number<uint32_t>(*meta, "totalBytes");
    o.chunk_count = opt_number<uint16_t>(*meta, "chunkCount");
    o.crc32 = opt_number<uint32_t>(*meta, "crc32");
  }
  if (auto faults = j.find("chunkFaults"); faults != j.end()) {
    for (const auto& f : *faults) {
      m.chunk_faults.push_back(ChunkFault{f.at("index").get<uint16_t>(), fault_kind(f.at("kind").get<std::string>()),
                                          f.value("times", -1)});
    }
  }
  return m;
}

}  // namespace dz::sim
