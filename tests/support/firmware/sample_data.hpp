#pragma once
// Deterministic sample contents for fixtures: text-like runs, repeats far
// apart and incompressible stretches, so every method has real work to do.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dz::zip::testing {

std::vector<uint8_t> sample_data(size_t size, uint32_t seed = 1);

// Pseudo-random bytes that no method can shrink.
std::vector<uint8_t> noise(size_t size, uint32_t seed = 7);

}  // namespace dz::zip::testing
