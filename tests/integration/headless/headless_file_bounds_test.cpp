// Files the headless modes read whole: a firmware file or a manifest far
// beyond any real one is refused at once, without taking its size in memory
// (the files are sparse and cost no disk), and a manifest given as a pipe is
// read. Real processes of dezizovav-sim.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "headless_checks.hpp"
#include "process_runner.hpp"
#include "support/scratch/scratch_dir.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HeadlessFileBounds : public ::testing::Test {
 protected:
  fs::path dir = scratch::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());

  ProcessResult run(const std::string& scenario, const Lines& args) {
    std::ofstream(dir / "scenario.json") << scenario;
    ProcessOptions options;
    options.env.push_back("DEZIZOVAV_SIM_SCENARIO=" + (dir / "scenario.json").string());
    options.env.push_back("LOCALAPPDATA=" + (dir / "data").string());
    auto result = run_process(DZ_SIM_EXECUTABLE, args, options);
    EXPECT_FALSE(result.killed);
    return result;
  }

  fs::path sparse(const std::string& name, uintmax_t size) {
    const fs::path file = dir / name;
    std::ofstream(file).close();
    fs::resize_file(file, size);
    return file;
  }
};

const char* kReceiver = R"({"devices": [{"role": "rx", "self": {"version": {"name": "RX V1.0.2", "capabilities": 640}}}]})";

TEST_F(HeadlessFileBounds, HugeFilesAreRefusedBeforeTheyAreRead) {
  const fs::path firmware = sparse("huge.fw", uintmax_t{3} << 30);
  expect_failure(run(kReceiver, {"--headless-serial-ota", "--port", "/dev/null", "--firmware", firmware.string()}),
                 "读取固件失败 " + firmware.string() + ": file too large");

  const fs::path manifest = sparse("huge.json", uintmax_t{1} << 30);
  expect_failure(run(kReceiver, {"--headless-ui-batch", "--manifest", manifest.string(), "--output-dir",
                                 (dir / "batch").string(), "--device-path", receiver_path(1)}),
                 "read UI batch manifest failed: file too large");
  EXPECT_FALSE(fs::exists(dir / "batch"));
}

// A batch manifest near its size bound whose object holds 350,000 members
// besides its steps: read in about the time of a list of as many values, so
// the run ends long before its bound.
TEST_F(HeadlessFileBounds, WideManifestIsReadAtOnce) {
  std::string manifest = "{";
  for (int i = 0; i < 350'000; ++i) manifest += "\"" + std::to_string(i) + "\":0,";
  manifest += R"("steps": [{"type": "wait", "id": "wide", "waitMs": 0}]})";
  ASSERT_LT(manifest.size(), uint64_t{4} << 20);
  std::ofstream(dir / "wide.json") << manifest;
  const fs::path out = dir / "batch";
  auto r = run(kReceiver, {"--headless-ui-batch", "--manifest", (dir / "wide.json").string(), "--output-dir",
                           out.string(), "--device-path", receiver_path(1)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const Lines lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[0].find(R"("id":"wide")"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[2].starts_with("HEADLESS_UI_BATCH_OK output=" + out.string())) << lines[2];
}

// The shell's `--manifest <(command)`: a pipe whose writer sends the
// manifest and closes it. The writer opens its end once the run has opened
// the other (as a command behind a named pipe does).
TEST_F(HeadlessFileBounds, ManifestThroughAPipeIsRead) {
  const fs::path fifo = dir / "manifest.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo] {
    constexpr std::string_view text = R"([{"type": "wait", "id": "piped", "waitMs": 0}])";
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < give_up) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader is there
      if (fd < 0) std::this_thread::sleep_for(5ms);
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  });
  const fs::path out = dir / "batch";
  auto r = run(kReceiver, {"--headless-ui-batch", "--manifest", fifo.string(), "--output-dir", out.string(),
                           "--device-path", receiver_path(1)});
  writer.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const Lines lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[0].find(R"("id":"piped")"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[2].starts_with("HEADLESS_UI_BATCH_OK output=" + out.string())) << lines[2];
}

}  // namespace
}  // namespace dz::testing
