#pragma once
// The recording service's one test seam: a process-wide hook that runs at
// the named steps where two writers of a session, or a kill, can meet, so a
// test can hold one side there while it runs the other, or end the process
// between two steps. The program installs none.
#include <functional>

namespace dz::ai_minutes {

enum class SessionStep {
  // A recording that ended by itself holds the session write lock and is no
  // longer registered; its end is not stored yet.
  SelfEndHeld,
  // A thread found the session write lock held and is about to wait for it.
  WriteLockWait,
  // A WAV header repair has cut the file to whole frames and not yet
  // written its sizes.
  WavRepairCut,
};

using SessionStepHook = std::function<void(SessionStep)>;

// Installs the hook for the whole process; an empty one removes it.
void set_session_step_hook(SessionStepHook hook);

// Runs the installed hook, if any, on the calling thread.
void reach_session_step(SessionStep step);

}  // namespace dz::ai_minutes
