#pragma once
// The one way the back end talks to the page besides command answers: named
// events with a JSON payload. The desktop host posts them to the GTK main loop;
// headless runs have no sink.
#include <string_view>

#include "common/json.hpp"

namespace dz {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

// Sends the event when a sink is present; headless runs pass nullptr.
inline void emit_event(EventSink* sink, std::string_view event, const Json& payload) {
  if (sink) sink->emit(event, payload);
}

}  // namespace dz
