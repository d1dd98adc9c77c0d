#pragma once
// The exit code of a run that ended on an unexpected failure (an uncaught
// exception, a failed start of the desktop program or of the desktop host).

namespace dz {

inline constexpr int kPanicExitCode = 101;

// The exit code of a help or version text that could not be written.
inline constexpr int kWriteFailedExitCode = 1;

}  // namespace dz
