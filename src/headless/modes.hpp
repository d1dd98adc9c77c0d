#pragma once
// The mode handlers: each gets the arguments after its mode name, writes its
// result lines to `out` while it runs and returns success or one error text.
#include <span>
#include <string>

#include "common/result.hpp"
#include "headless/output.hpp"

namespace dz::headless {

using ModeArgs = std::span<const std::string>;

Status headless_scan(ModeArgs args, const LineSink& out);
Status headless_tree(ModeArgs args, const LineSink& out);
Status headless_info(ModeArgs args, const LineSink& out);
Status headless_rf_pair(ModeArgs args, const LineSink& out);
Status headless_pair_info(ModeArgs args, const LineSink& out);
Status headless_settings(ModeArgs args, const LineSink& out);

}  // namespace dz::headless
