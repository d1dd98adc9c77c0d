#pragma once
// The user's protected credential storage (the desktop's secret service on
// Linux): one secret per item name, for this application only.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace dz::platform {

// The secret stored under `name`, or nullopt when there is none.
Result<std::optional<std::string>> credential_read(std::string_view name);
// Stores (or replaces) the secret under `name`.
Status credential_write(std::string_view name, std::string_view secret);
// Removes the secret under `name`; removing a missing one succeeds.
Status credential_remove(std::string_view name);

}  // namespace dz::platform
