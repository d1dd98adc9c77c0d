// Writes a small seed corpus for each fuzz target from the test fixtures'
// writers, so the fuzzers start from well-formed inputs of every kind instead
// of from nothing:  dz_fuzz_seeds <folder>  makes <folder>/<target>/<seed>.
// The corpora are generated rather than committed, like the fixtures.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/firmware/firmware_fixtures.hpp"
#include "support/firmware/sample_data.hpp"
#include "support/firmware/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using dz::zip::testing::bytes_of;
using dz::zip::testing::WriterEntry;
using dz::zip::testing::WriterOptions;
using dz::zip::testing::write_zip;

fs::path g_root;

void seed(std::string_view target, std::string_view name, std::span<const uint8_t> bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void seed(std::string_view target, std::string_view name, std::string_view text) {
  seed(target, name, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A reply item: 16-bit type (little-endian), 8-bit length, value.
Bytes item(uint16_t type, Bytes value) {
  Bytes out{static_cast<uint8_t>(type & 0xFF), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

constexpr uint16_t kMethods[] = {0, 8, 9, 12, 14, 93, 95};

void zip_seeds() {
  // Small entries keep every execution quick; one Deflate64 entry is large
  // enough for its distances above 32 KiB.
  const Bytes data = dz::zip::testing::sample_data(2000, 7);
  for (uint16_t method : kMethods) {
    seed("zip_reader_fuzz", "method_" + std::to_string(method),
         write_zip({{.name = "fw/payload.bin", .data = data, .method = method},
                    {.name = "manifest.json", .data = bytes_of(R"({"target":"rx"})"), .method = 8}}));
  }
  seed("zip_reader_fuzz", "deflate64_far",
       write_zip({{.name = "far.bin", .data = dz::zip::testing::sample_data(40000, 8), .method = 9}}));
  seed("zip_reader_fuzz", "zip64_descriptor",
       write_zip({{.name = "a", .data = bytes_of("zip64 entry"), .method = 8, .data_descriptor = true, .zip64 = true}},
                 WriterOptions{.zip64_end = true, .comment = "c"}));
  seed("zip_reader_fuzz", "lzma_end_marker",
       write_zip({{.name = "a", .data = bytes_of("lzma with an end marker"), .method = 14, .lzma_end_marker = true}}));
  seed("zip_reader_fuzz", "encrypted", write_zip({{.name = "a", .data = bytes_of("x"), .flags = 1}}));
  // Recipes for the cheap structured mode.
  seed("zip_reader_fuzz", "recipe_deflate", Bytes{'#', 1, 1, 2, 40, 3, 0});
  seed("zip_reader_fuzz", "recipe_three", Bytes{'#', 2, 0, 0, 8, 9, 1, 3, 20, 5, 6, 1, 30, 7, 1});

  // The decoders' own input: method index and chunk, declared size, stream.
  const Bytes small = dz::zip::testing::sample_data(3000, 3);
  for (size_t i = 0; i < std::size(kMethods); ++i) {
    const Bytes stream = dz::zip::testing::compress(kMethods[i], small, false);
    Bytes input{static_cast<uint8_t>(i | (3 << 3)), static_cast<uint8_t>(small.size() & 0xFF),
                static_cast<uint8_t>((small.size() >> 8) & 0xFF), static_cast<uint8_t>(4 | (small.size() >> 16))};
    input.insert(input.end(), stream.begin(), stream.end());
    seed("zip_decoders_fuzz", "method_" + std::to_string(kMethods[i]), input);
  }
}

void firmware_seeds() {
  using dz::upgrade::testing::fw_container;
  using dz::upgrade::testing::ota_image;
  seed("fw_container_fuzz", "version_and_image",
       fw_container({{.name = "fw_ver.txt", .data = bytes_of("target=rx\nversion_code=0x010203\nversion_name=RX V1.2.3\n"
                                                            "payload=ota_temp.bin\n")},
                     {.name = "ota_temp.bin", .data = ota_image(64)}}));
  seed("fw_container_fuzz", "atttest",
       fw_container({{.name = "atttest.bin", .data = bytes_of("<item name = \"S2804\" value = \"V3.1.0\"/>")},
                     {.name = "ota_ab.bin", .data = ota_image(32)}}));
  seed("fw_container_fuzz", "fw_ver_txt", "target = TX\r\nversion_code=66051\r\nboard=x\n");
  seed("fw_container_fuzz", "firmware_xml", "<version_code>0x000105</version_code><version_name>xml</version_name>");

  const std::string sha(64, 'a');
  seed("firmware_manifest_fuzz", "full",
       R"({"target":"rx","payload":"fw/payload.bin","sha256":")" + sha + R"(","version_code":"0x010203","version":"V1.2.3"})");
  seed("firmware_manifest_fuzz", "minimal", R"({"target":"box","payload":"p","sha256":")" + sha + R"("})");
  seed("firmware_manifest_fuzz", "nulls_and_extra",
       R"({"target":"tx","payload":"p","sha256":"x","version":null,"version_code":null,"extra":{"k":[1,2.5,true]}})");
}

void device_reply_seeds() {
  // The first byte picks the decoder: tree, version, pair table, upgrade
  // state, timecode block, setting value.
  seed("device_reply_fuzz", "tree",
       concat({Bytes{0}, item(0x0010, {40}), item(0x0100, {1, 6, 1, 1, 90, 7}), item(0x0100, {2, 2, 1, 1, 0x50, 0, 3, 1, 0, 0xFF, 0xFF})}));
  seed("device_reply_fuzz", "version", concat({Bytes{1}, item(2, {0x03, 0x02, 0x01, 0x00}), item(3, bytes_of("RX V1.0.2"))}));
  seed("device_reply_fuzz", "pair_table", Bytes{2, 1, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12});
  seed("device_reply_fuzz", "upgrade_state", Bytes{3, 1, 0x10, 0x00, 0x20, 0x00});
  seed("device_reply_fuzz", "timecode", Bytes{4, 1, 0, 2, 25, 0});
  seed("device_reply_fuzz", "setting", Bytes{5, 3, 1, 254, 0});
}

void cloud_job_seeds() {
  // The envelope and the job in array form (fields in their order), also with
  // the ids that cannot be a path segment, beside the object form committed
  // next to this file.
  const std::string fields = R"("t","completed","imported","meeting","standard")";
  seed("cloud_job_envelope_fuzz", "array_job", R"({"job":["job-1",)" + fields + "]}");
  seed("cloud_job_envelope_fuzz", "array_envelope",
       R"([["job-1",)" + fields + R"(,"mock",[{"startMs":0,"endMs":5,"speakerId":"S1","speakerName":"","text":"x"}],null,""]])");
  const std::pair<const char*, const char*> ids[] = {{"array_id_empty", ""}, {"array_id_dot", "."}, {"array_id_dots", ".."}};
  for (const auto& [name, id] : ids) seed("cloud_job_envelope_fuzz", name, "[[\"" + std::string(id) + "\"," + fields + "]]");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dz_fuzz_seeds <folder>\n");
    return 2;
  }
  g_root = argv[1];
  zip_seeds();
  firmware_seeds();
  device_reply_seeds();
  cloud_job_seeds();
  return 0;
}
