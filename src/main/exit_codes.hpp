#pragma once
// The exit code of a run that ended on an unexpected failure (an uncaught
// exception, a failed start of the desktop program or of the desktop host).

namespace dz {

inline constexpr int kPanicExitCode = 101;

}  // namespace dz
