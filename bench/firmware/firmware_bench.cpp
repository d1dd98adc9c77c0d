// firmware_bench make-data DIR [MiB]
//   Writes payload.bin, one package pkg_<method>.rq52fw per ZIP method whose
//   payload entry holds it, and the reference tools' inputs: the same XZ,
//   Zstandard and bzip2 streams as standalone files, and an .lzma file.
// firmware_bench ours REPEAT inspect|read PKG
//   Inspects the package (or only decodes its payload entry with the CRC-32
//   check) REPEAT times and prints the best wall and CPU seconds of one run.
// firmware_bench tool REPEAT CMD ARGS...
//   Runs a reference tool REPEAT times, output discarded, and prints the best
//   wall and CPU seconds (its own user + system time) of one run.
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <lzma.h>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "upgrade_service/firmware_files/firmware_inspection.hpp"
#include "support/firmware/firmware_fixtures.hpp"
#include "support/firmware/sample_data.hpp"
#include "support/firmware/zip_writer.hpp"
#include "upgrade_service/firmware_files/zip/zip_archive.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace dz;

struct Method {
  const char* name;
  uint16_t id;
};
constexpr Method kMethods[] = {{"stored", 0}, {"deflate", 8}, {"deflate64", 9}, {"bzip2", 12},
                               {"lzma", 14},  {"zstd", 93},   {"xz", 95}};

std::vector<uint8_t> lzma_alone(std::span<const uint8_t> data) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1u << 20;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&s, &opt) != LZMA_OK) return {};
  std::vector<uint8_t> out(data.size() + data.size() / 2 + 1024);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  const bool done = lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END;
  out.resize(done ? s.total_out : 0);
  lzma_end(&s);
  return out;
}

int make_data(const fs::path& dir, size_t mib) {
  fs::create_directories(dir);
  const auto payload = zip::testing::sample_data(mib << 20, 2026);
  upgrade::testing::write_file(dir / "payload.bin", payload);
  const std::string sha = sha256_hex(payload);
  const std::string manifest =
      R"({"target":"rx","payload":"payload.bin","sha256":")" + sha + R"(","version_code":"0x010203"})";
  for (const auto& m : kMethods) {
    std::fprintf(stderr, "packing %s\n", m.name);
    const auto body = zip::testing::compress(m.id, payload);
    zip::testing::WriterEntry manifest_entry;
    manifest_entry.name = "manifest.json";
    manifest_entry.data = zip::testing::bytes_of(manifest);
    manifest_entry.method = 8;
    zip::testing::WriterEntry entry;
    entry.name = "payload.bin";
    entry.data = payload;
    entry.method = m.id;
    entry.raw = body;
    upgrade::testing::write_file(dir / (std::string("pkg_") + m.name + ".rq52fw"),
                                 zip::testing::write_zip({manifest_entry, entry}));
    if (m.id == 12) upgrade::testing::write_file(dir / "payload.bin.bz2", body);
    if (m.id == 93) upgrade::testing::write_file(dir / "payload.bin.zst", body);
    if (m.id == 95) upgrade::testing::write_file(dir / "payload.bin.xz", body);
  }
  upgrade::testing::write_file(dir / "payload.bin.lzma", lzma_alone(payload));
  return 0;
}

double cpu_seconds(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double wall = 1e9, cpu = 1e9;
  void keep(double w, double c) {
    wall = std::min(wall, w);
    cpu = std::min(cpu, c);
  }
};

// One inspection ("inspect") or only the payload entry's decoding with its
// CRC-32 check ("read").
bool run_once(const std::string& mode, const char* path) {
  if (mode == "inspect") {
    auto result = upgrade::inspect_firmware(path, 0);
    if (!result) std::fprintf(stderr, "%s: %s\n", path, result.error().c_str());
    return result.has_value();
  }
  auto source = zip::file_source(path);
  if (!source) return false;
  auto archive = zip::ZipArchive::open(std::move(*source));
  if (!archive) return false;
  auto entry = archive->open_entry("payload.bin");
  if (!entry) return false;
  auto data = archive->read(*entry);
  if (!data) std::fprintf(stderr, "%s: %s\n", path, data.error().c_str());
  return data.has_value();
}

int ours(int repeat, const std::string& mode, const char* path) {
  Timing t;
  for (int r = 0; r < repeat; ++r) {
    const auto start = std::chrono::steady_clock::now();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    if (!run_once(mode, path)) return 1;
    getrusage(RUSAGE_SELF, &after);
    t.keep(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
           cpu_seconds(after) - cpu_seconds(before));
  }
  std::printf("%.6f %.6f\n", t.wall, t.cpu);
  return 0;
}

// Runs a reference tool with its output discarded and reports its own time.
int tool(int repeat, char** argv) {
  Timing t;
  for (int r = 0; r < repeat; ++r) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    t.keep(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu_seconds(usage));
  }
  std::printf("%.6f %.6f\n", t.wall, t.cpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "make-data")
    return make_data(argv[2], argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 32);
  if (argc == 5 && std::string(argv[1]) == "ours") return ours(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc >= 4 && std::string(argv[1]) == "tool") return tool(std::atoi(argv[2]), argv + 3);
  std::fprintf(stderr, "usage: firmware_bench make-data DIR [MiB] | ours REPEAT inspect|read PKG | tool REPEAT CMD...\n");
  return 2;
}
