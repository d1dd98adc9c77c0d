#pragma once
// Runs a program with administrator rights after the user's consent, waits
// for the launching step and gives its exit code.
#include <string>
#include <vector>

#include "common/result.hpp"

namespace dz::platform {

// The exit code of the launching program, or the reason it could not run.
Result<int> run_elevated(const std::vector<std::string>& argv);

}  // namespace dz::platform
