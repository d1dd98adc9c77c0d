// Two pairs of texts read side by side in one run, each by the strict record
// reader (batch manifests, site manifests, server answers) and by the reader
// of the page's messages:
//   - a 100,000-member object {"m000000":0,"m000001":1,...} beside the
//     100,000-element array ["m000000:0","m000001:1",...], whose every element
//     is the text of one member with a quote moved, so both texts have the same
//     bytes count and the same number of strings; the ratio `object_to_array`
//     is the object's time over the array's;
//   - a 100,000-member object whose keys ("k193"-like short texts) are chosen
//     so that the readers' hash under a key known outside the process (the
//     zero key: what a file or a server could compute) puts them all into
//     the first 1,024 slots of any power-of-two table: the strongest attack a
//     sender can make, since the readers key their hash per process; beside
//     an object of as many ordinary keys of the same lengths; the ratio
//     `chosen_to_ordinary` is the chosen keys' time over the ordinary ones'.
//     A reader whose hash were unkeyed (or keyed so) would be quadratic here.
// Both sides alternate in each iteration; each ratio is given as min / median /
// max over the iterations. The aim for both: a median of at most 3.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <vector>

#include "common/json_read.hpp"
#include "common/keyed_hash.hpp"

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

// The slots of the largest index a 100,000-member object gets (2^18), and the
// part of them the chosen keys all fall into: a key whose hash has bits 10 to
// 17 clear lands in slots 0 to 1,023 of every table of up to 2^18 slots.
constexpr size_t kClusterMask = (size_t{1} << 18) - 1 - 1023;

bool clusters_under_known_key(const std::string& key) { return (dz::siphash13(key, 0, 0) & kClusterMask) == 0; }

// The numbers n whose key "k{n}" clusters in the hash under the known key, in order,
// and beside each the next unused number whose key does not: keys of the
// same lengths and kind. Deterministic, so every run reads the same texts.
struct KeyNumbers {
  std::vector<uint64_t> chosen;
  std::vector<uint64_t> ordinary;
};

const KeyNumbers& key_numbers() {
  static const KeyNumbers numbers = [] {
    KeyNumbers out;
    std::string key;
    for (uint64_t n = 0; out.chosen.size() < kMembers; ++n) {
      key = fmt::format("k{}", n);
      if (!clusters_under_known_key(key)) continue;
      out.chosen.push_back(n);
      uint64_t next = out.ordinary.empty() ? n + 1 : std::max(n + 1, out.ordinary.back() + 1);
      while (clusters_under_known_key(fmt::format("k{}", next))) ++next;
      out.ordinary.push_back(next);
    }
    return out;
  }();
  return numbers;
}

std::string object_of_keys(const std::vector<uint64_t>& numbers) {
  std::string text = "{";
  for (size_t i = 0; i < numbers.size(); ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", numbers[i], i);
  return text + "}";
}

template <class Read>
double seconds_to_read(const std::string& text, Read read) {
  const auto start = std::chrono::steady_clock::now();
  auto parsed = read(text);
  if (!parsed || parsed->size() != kMembers) std::abort();
  benchmark::DoNotOptimize(parsed);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration reads both texts, in turn (which goes first alternates, so
// both meet the same load); the iteration's time is the measured text's, and
// the counters give both sides' median times and the ratio's min / median /
// max over the iterations.
template <class Read>
void read_side_by_side(benchmark::State& state, const std::string& measured, const std::string& reference,
                       const char* measured_name, const char* reference_name, const char* ratio_name, Read read) {
  std::vector<double> measured_s, reference_s, ratio;
  bool measured_first = true;
  for (auto _ : state) {
    double m = 0, r = 0;
    if (measured_first) {
      m = seconds_to_read(measured, read);
      r = seconds_to_read(reference, read);
    } else {
      r = seconds_to_read(reference, read);
      m = seconds_to_read(measured, read);
    }
    measured_first = !measured_first;
    measured_s.push_back(m);
    reference_s.push_back(r);
    ratio.push_back(m / r);
    state.SetIterationTime(m);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const auto [low, high] = std::minmax_element(ratio.begin(), ratio.end());
  state.counters[measured_name] = median(measured_s) * 1000;
  state.counters[reference_name] = median(reference_s) * 1000;
  state.counters[std::string(ratio_name) + "_min"] = *low;
  state.counters[std::string(ratio_name) + "_median"] = median(ratio);
  state.counters[std::string(ratio_name) + "_max"] = *high;
  state.SetBytesProcessed(static_cast<int64_t>(measured.size()) * state.iterations());
}

template <class Read>
void object_vs_array(benchmark::State& state, Read read) {
  const std::string object = wide_object();
  const std::string array = same_size_array();
  if (object.size() != array.size()) std::abort();
  read_side_by_side(state, object, array, "object_ms", "array_ms", "object_to_array", read);
}

template <class Read>
void chosen_vs_ordinary(benchmark::State& state, Read read) {
  const std::string chosen = object_of_keys(key_numbers().chosen);
  const std::string ordinary = object_of_keys(key_numbers().ordinary);
  read_side_by_side(state, chosen, ordinary, "chosen_ms", "ordinary_ms", "chosen_to_ordinary", read);
}

auto strict = [](const std::string& text) { return dz::json_read::parse_strict(text); };
auto lenient = [](const std::string& text) { return dz::json_read::parse_lenient(text); };

void BM_StrictWideObjectVsArray(benchmark::State& state) { object_vs_array(state, strict); }
BENCHMARK(BM_StrictWideObjectVsArray)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

void BM_LenientWideObjectVsArray(benchmark::State& state) { object_vs_array(state, lenient); }
BENCHMARK(BM_LenientWideObjectVsArray)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

void BM_StrictChosenVsOrdinaryKeys(benchmark::State& state) { chosen_vs_ordinary(state, strict); }
BENCHMARK(BM_StrictChosenVsOrdinaryKeys)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

void BM_LenientChosenVsOrdinaryKeys(benchmark::State& state) { chosen_vs_ordinary(state, lenient); }
BENCHMARK(BM_LenientChosenVsOrdinaryKeys)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
