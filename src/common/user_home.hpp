#pragma once
// The current user's environment as the per-user folders read it.
#include <filesystem>

namespace dz {

// The variable's value, or nullptr when it is unset or empty (an empty one
// counts as unset).
const char* env_nonempty(const char* name);

// $HOME when set, otherwise the home folder of the password database's entry
// for the effective user; empty when neither gives one.
std::filesystem::path home_dir();

}  // namespace dz
