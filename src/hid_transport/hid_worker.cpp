/*
 * Runs HID enumeration and opens on one thread per HidWorker. A caller puts a request holding a
 * one-shot reply sender into a channel; the thread takes requests one by one, works on its library
 * context and sends back the result while the caller waits for a limited time. Channel and thread
 * are made together, under the state mutex, on the first request. Dropping the senders ends the
 * receive loop, which is how the destructor stops the thread before joining it.
 */
#include "hid_transport/hid_worker.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "common/channel.hpp"
#include "hid_transport/hid_scan.hpp"
#include "platform/hid/hid_backend.hpp"

namespace dz::hid_transport {
namespace {

using OpenReply = HidResult<OpenedHidDevice>;
using ListReply = HidResult<std::vector<HidDeviceEntry>>;

// Owns a copy of the path, because the request can still be queued after its caller has stopped
// waiting and released the original string.
struct OpenRequest {
  std::string path;
  OneShotSender<OpenReply> reply;
};

struct ListRequest {
  OneShotSender<ListReply> reply;
};

using EnumerateReply = HidResult<std::vector<platform::HidInterfaceInfo>>;

struct EnumerateRequest {
  OneShotSender<EnumerateReply> reply;
};

// The three texts stand for no library context, a request that could not be sent, and a wait that
// ended without a reply.
constexpr const char* kInitFailed = "HID 初始化失败";
constexpr const char* kWorkerStopped = "HID 工作线程已停止";
constexpr const char* kWorkerSilent = "HID 工作线程无响应";

}  // namespace

using HidWorkerRequest = std::variant<OpenRequest, ListRequest, EnumerateRequest>;

HidResult<OpenedHidDevice> hid_open_path(platform::HidContext& context, const std::string& library_name,
                                         const std::string& path) {
  // A C string ends at the first NUL, so such a path could name a different device; it is refused
  // before the library sees it.
  if (path.find('\0') != std::string::npos) return std::unexpected(HidError::protocol(ProtocolError::Kind::BadFrame));
  auto device = context.open_path(path);
  if (!device) return std::unexpected(HidError::library(library_name, device.error()));
  return OpenedHidDevice{std::move(*device), library_name};
}

namespace {

// Runs one request's work; an exception from it becomes the request's answer,
// so one failed request does not end the worker for everyone after it.
template <class Reply, class Work>
void answer(OneShotSender<Reply>& reply, Work work) {
  // A caller whose wait has already ended would only drop the answer; serving
  // it anyway would hold up every request queued behind it on a slow device.
  if (!reply.receiver_alive()) return;
  // Stays empty until the work returns or throws, so either outcome can build the answer in place.
  std::optional<Reply> result;
  try {
    result.emplace(work());
  } catch (const std::exception& e) {
    result.emplace(std::unexpected(HidError::worker(e.what())));
  } catch (...) {
    // The request and its sender are destroyed once the loop moves on, and ask then reports
    // kWorkerSilent.
    return;  // the requester sees its reply channel close
  }
  // A requester that has gone away gets nothing; an opened device is closed.
  reply.send(std::move(*result));
}

void serve(platform::HidLibrary& library, std::unique_ptr<platform::HidContext>& context, const Timings& timings,
           HidWorkerRequest& request) {
  const std::string name = library.name();
  // A new request type needs its own branch here; without one it would be dropped unanswered and
  // its caller would get kWorkerSilent.
  if (auto* open = std::get_if<OpenRequest>(&request)) {
    answer(open->reply, [&]() -> OpenReply {
      // Checked inside the work so that a missing context travels back as an ordinary reply.
      if (!context) return std::unexpected(HidError::worker(kInitFailed));
      return hid_open_path(*context, name, open->path);
    });
  } else if (auto* list = std::get_if<ListRequest>(&request)) {
    answer(list->reply, [&]() -> ListReply {
      if (!context) return std::unexpected(HidError::worker(kInitFailed));
      return scan_hid_devices(*context, name, timings);
    });
  } else if (auto* enumerate = std::get_if<EnumerateRequest>(&request)) {
    answer(enumerate->reply, [&]() -> EnumerateReply {
      if (!context) return std::unexpected(HidError::worker(kInitFailed));
      auto listed = context->enumerate();
      if (!listed) return std::unexpected(HidError::library(name, listed.error()));
      return std::move(*listed);
    });
  }
}

void hid_worker_thread(std::shared_ptr<platform::HidLibrary> library, Timings timings,
                       Receiver<HidWorkerRequest> requests) {
  // Linux allows 15 characters plus the terminator for a thread name, and this one uses all 15; a
  // longer name would be rejected.
  pthread_setname_np(pthread_self(), "rq52-hid-worker");
  std::unique_ptr<platform::HidContext> context;
  // A failure here does not end the thread, since the loop below tries again when a request
  // arrives.
  auto created = library->create_context();
  if (created) {
    context = std::move(*created);
  } else {
    std::fprintf(stderr, "%s: %s\n", kInitFailed, created.error().c_str());
    std::fflush(stderr);
  }
  for (;;) {
    auto next = requests.recv();
    if (!next.ok()) return;  // no sender left
    // One new attempt per request while the context is missing. If creation fails twice, the first
    // request is refused, having used the startup attempt and this one, and the second request
    // succeeds. Once made, the context is kept.
    if (!context) {
      auto retry = library->create_context();
      if (retry) context = std::move(*retry);
    }
    serve(*library, context, timings, *next.value);
  }
}

}  // namespace

// The mutex guards sender and thread. Library and timings are set in the constructor and must not
// change afterwards, as ask reads timings without the lock.
struct HidWorker::State {
  std::shared_ptr<platform::HidLibrary> library;
  Timings timings;
  std::mutex mutex;
  // Also serves as the started flag: it is set only after the thread has been created.
  std::optional<Sender<HidWorkerRequest>> sender;
  std::thread thread;
};

HidWorker::HidWorker(std::shared_ptr<platform::HidLibrary> library, Timings timings)
    : state_(std::make_unique<State>()) {
  state_->library = std::move(library);
  state_->timings = timings;
}

// Resetting the sender lets the receive loop end. The join then waits for a request already in
// progress, so destruction can take as long as a slow enumeration. The thread is moved out first
// so that the mutex is not held during the join.
HidWorker::~HidWorker() {
  std::thread thread;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender.reset();
    thread = std::move(state_->thread);
  }
  if (thread.joinable()) thread.join();
}

bool HidWorker::started() const {
  std::lock_guard lock(state_->mutex);
  return state_->sender.has_value();
}

namespace {

// The request channel and the thread, made once; later calls find them ready.
HidResult<Sender<HidWorkerRequest>> spawn_hid_worker(HidWorker::State& s) {
  std::lock_guard lock(s.mutex);
  if (s.sender) return *s.sender;
  auto [tx, rx] = make_channel<HidWorkerRequest>();
  try {
    // The thread gets its own copies of library and timings and takes over the receiver, so it
    // never touches State.
    s.thread = std::thread(
        [library = s.library, timings = s.timings](Receiver<HidWorkerRequest> requests) mutable {
          // An exception leaving a thread's function would terminate the process, so nothing may
          // escape from here.
          try {
            hid_worker_thread(std::move(library), timings, std::move(requests));
          } catch (const std::exception& e) {
            std::fprintf(stderr, "hid worker ended: %s\n", e.what());
          } catch (...) {
            std::fprintf(stderr, "hid worker ended\n");
          }
        },
        std::move(rx));
  } catch (const std::exception& e) {
    // The sender stays unset, so a later request tries again.
    return std::unexpected(HidError::worker(fmt::format("failed to start HID worker: {}", e.what())));
  }
  s.sender.emplace(tx);
  return tx;
}

// Starts the worker if needed, sends the request and waits. The state mutex is already released by
// the time of the wait, so other callers can queue their requests meanwhile.
template <class Reply, class MakeRequest>
HidResult<typename Reply::value_type> ask(HidWorker::State& s, MakeRequest make_request) {
  auto sender = spawn_hid_worker(s);
  if (!sender) return std::unexpected(sender.error());
  auto [tx, rx] = make_oneshot<Reply>();
  if (!sender->send(make_request(std::move(tx)))) return std::unexpected(HidError::worker(kWorkerStopped));
  // The limit covers time spent queued behind other requests as well as the work itself.
  auto got = rx.recv_for(s.timings.worker_reply_wait);
  // Both an expired wait and a reply channel closed without an answer end up here.
  if (!got.ok()) return std::unexpected(HidError::worker(kWorkerSilent));
  // Moved because an opened device is held by a unique_ptr and cannot be copied.
  return std::move(*got.value);
}

}  // namespace

HidResult<OpenedHidDevice> HidWorker::open(const std::string& path) {
  return ask<OpenReply>(*state_, [&](OneShotSender<OpenReply> reply) {
    return HidWorkerRequest(OpenRequest{path, std::move(reply)});
  });
}

HidResult<std::vector<HidDeviceEntry>> HidWorker::list() {
  return ask<ListReply>(*state_, [](OneShotSender<ListReply> reply) {
    return HidWorkerRequest(ListRequest{std::move(reply)});
  });
}

HidResult<std::vector<platform::HidInterfaceInfo>> HidWorker::enumerate() {
  return ask<EnumerateReply>(*state_, [](OneShotSender<EnumerateReply> reply) {
    return HidWorkerRequest(EnumerateRequest{std::move(reply)});
  });
}

HidWorker& process_hid_worker() {
  // Process-wide, made on first use and never released: its thread runs until
  // the process ends.
  static HidWorker* worker = new HidWorker(platform::hid_backend().library);
  return *worker;
}

HidResult<OpenedHidDevice> hid_worker_open(const std::string& path) { return process_hid_worker().open(path); }

HidResult<std::vector<HidDeviceEntry>> hid_worker_list() { return process_hid_worker().list(); }

HidResult<std::vector<platform::HidInterfaceInfo>> hid_worker_enumerate() { return process_hid_worker().enumerate(); }

}  // namespace dz::hid_transport
