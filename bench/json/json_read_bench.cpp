// Reading a wide object against reading an array of the same size, in one run:
// a 100,000-member object {"m000000":0,"m000001":1,...} beside the
// 100,000-element array ["m000000:0","m000001:1",...], whose every element
// is the text of one member with a quote moved, so both texts have the same
// bytes count and the same number of strings. Each pair is read by the strict
// record reader and by the reader of the page's messages. The counter
// `object_to_array` is the object's time over the array's (the aim: at most 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "common/json_read.hpp"

namespace {

constexpr int kMembers = 100'000;

std::string wide_object() {
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += fmt::format("{}\"m{:06}\":{}", i ? "," : "", i, i);
  return text + "}";
}

std::string same_size_array() {
  std::string text = "[";
  for (int i = 0; i < kMembers; ++i) text += fmt::format("{}\"m{:06}:{}\"", i ? "," : "", i, i);
  return text + "]";
}

template <class Read>
double seconds_to_read(const std::string& text, Read read) {
  const auto start = std::chrono::steady_clock::now();
  auto parsed = read(text);
  if (!parsed || parsed->size() != kMembers) std::abort();
  benchmark::DoNotOptimize(parsed);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration reads the object and then the array; the iteration's time is
// the object's, and the array's is kept beside it.
template <class Read>
void read_side_by_side(benchmark::State& state, Read read) {
  const std::string object = wide_object();
  const std::string array = same_size_array();
  if (object.size() != array.size()) std::abort();
  double object_s = 0, array_s = 0;
  for (auto _ : state) {
    const double o = seconds_to_read(object, read);
    array_s += seconds_to_read(array, read);
    object_s += o;
    state.SetIterationTime(o);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["object_ms"] = object_s / n * 1000;
  state.counters["array_ms"] = array_s / n * 1000;
  state.counters["object_to_array"] = object_s / array_s;
  state.SetBytesProcessed(static_cast<int64_t>(object.size()) * state.iterations());
}

void BM_StrictWideObjectVsArray(benchmark::State& state) {
  read_side_by_side(state, [](const std::string& text) { return dz::json_read::parse_strict(text); });
}
BENCHMARK(BM_StrictWideObjectVsArray)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

void BM_LenientWideObjectVsArray(benchmark::State& state) {
  read_side_by_side(state, [](const std::string& text) { return dz::json_read::parse_lenient(text); });
}
BENCHMARK(BM_LenientWideObjectVsArray)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
