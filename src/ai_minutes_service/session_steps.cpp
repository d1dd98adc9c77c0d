#include "ai_minutes_service/session_steps.hpp"

#include "common/process_value.hpp"

namespace dz::ai_minutes {

void set_session_step_hook(SessionStepHook hook) { process_value<SessionStepHook>().set(std::move(hook)); }

void reach_session_step(SessionStep step) {
  // A copy, so that the hook runs outside the value's lock and may itself
  // reach another step on another thread.
  if (const SessionStepHook hook = process_value<SessionStepHook>().get()) hook(step);
}

}  // namespace dz::ai_minutes
