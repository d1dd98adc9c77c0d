#pragma once
// An event sink that holds the download sending its events at the first
// event with received bytes, until the test releases it: a download that is
// certainly still running (and holding its cache file) meanwhile.
#include <future>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/json.hpp"

namespace dz::fakes {

struct HeldDownload final : EventSink {
  std::promise<void> flowing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool held = false;

  void emit(std::string_view, const Json& payload) override {
    const auto bytes = payload.find("transferredBytes");
    if (held || bytes == payload.end() || !bytes->is_number() || bytes->get<uint64_t>() == 0) return;
    held = true;
    flowing.set_value();
    released.wait();
  }
};

}  // namespace dz::fakes
