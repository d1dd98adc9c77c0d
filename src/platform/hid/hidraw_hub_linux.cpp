#include "platform/hid/hidraw_hub_linux.hpp"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "platform/hid/hidraw_node_linux.hpp"

#ifndef HIDIOCSOUTPUT
#define HIDIOCSOUTPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0B, len)
#endif

namespace dz::platform {

// hidraw never returns more than this in one read.
constexpr size_t kMaxReportRead = 16384;

struct HubQueue {
  ReportRoute route;
  size_t capacity = 32;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::vector<uint8_t>> reports;
  int failed = 0;  // errno once the node has failed
};

struct HubNode {
  int fd = -1;
  int wake_fd = -1;
  OutputReportCall output_report;
  std::mutex mutex;
  std::vector<std::shared_ptr<HubQueue>> queues;
  int failed = 0;
  std::thread reader;

  ~HubNode() {
    uint64_t one = 1;
    if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
    if (reader.joinable()) reader.join();
    if (wake_fd >= 0) ::close(wake_fd);
    if (fd >= 0) ::close(fd);
  }

  void fail(int error) {
    std::lock_guard lock(mutex);
    failed = error;
    for (auto& q : queues) {
      std::lock_guard qlock(q->mutex);
      q->failed = error;
      q->ready.notify_all();
    }
  }

  void dispatch(const uint8_t* report, size_t size) {
    std::lock_guard lock(mutex);
    for (auto& q : queues) {
      if (!q->route.accepts(report, size)) continue;
      std::lock_guard qlock(q->mutex);
      if (q->reports.size() >= q->capacity) q->reports.pop_front();  // the oldest report makes room
      q->reports.emplace_back(report, report + size);
      q->ready.notify_all();
    }
  }

  void run() {
    std::vector<uint8_t> buffer(kMaxReportRead);
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno);
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
          dispatch(buffer.data(), static_cast<size_t>(got));
          continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        fail(got == 0 ? ENODEV : errno);  // end of file: the other end is gone
        return;
      }
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        fail((fds[0].revents & POLLNVAL) ? EBADF : ENODEV);
        return;
      }
    }
  }
};

// One thread that performs a handle's writes (or its output reports) one at
// a time, each for a caller that waits for it at most its time-out.
struct HubWriter {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool closing = false;
  uint64_t submitted = 0;
  uint64_t finished = 0;
  std::vector<uint8_t> job;
  bool job_is_output_report = false;
  ssize_t result = 0;
  int error = 0;

  // Performs one job on the node's descriptor; a full descriptor is waited
  // for in slices, so that a closed handle's writer gives up.
  static std::pair<ssize_t, int> perform(HubWriter& w, HubNode& node, const std::vector<uint8_t>& data,
                                         bool output_report, int slice_ms) {
    if (output_report) {
      if (auto sent = node.output_report(node.fd, data); !sent) return {-1, sent.error()};
      return {static_cast<ssize_t>(data.size()), 0};
    }
    for (;;) {
      ssize_t n = ::write(node.fd, data.data(), data.size());
      if (n >= 0) return {n, 0};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {-1, errno};
      pollfd p{node.fd, POLLOUT, 0};
      (void)::poll(&p, 1, slice_ms);
      std::lock_guard lock(w.mutex);
      if (w.closing) return {-1, EAGAIN};
    }
  }

  static void run(std::shared_ptr<HubWriter> w, std::shared_ptr<HubNode> node, int slice_ms) {
    std::unique_lock lock(w->mutex);
    for (;;) {
      w->changed.wait(lock, [&] { return w->closing || w->submitted > w->finished; });
      if (w->submitted == w->finished) return;  // closing and idle
      std::vector<uint8_t> data = std::move(w->job);
      bool output_report = w->job_is_output_report;
      uint64_t id = w->submitted;
      lock.unlock();
      auto [n, err] = perform(*w, *node, data, output_report, slice_ms);
      lock.lock();
      w->result = n;
      w->error = err;
      w->finished = id;
      w->changed.notify_all();
    }
  }
};

namespace {

std::expected<ssize_t, WriteFailure> submit(const std::shared_ptr<HubWriter>& w, const std::shared_ptr<HubNode>& node,
                                            std::span<const uint8_t> data, bool output_report, int timeout_ms,
                                            int slice_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  std::unique_lock lock(w->mutex);
  // An earlier job that is still stuck in the kernel goes first; when it does
  // not end in this call's time-out, this job is not started at all.
  if (!w->changed.wait_until(lock, deadline, [&] { return w->submitted == w->finished; })) {
    return std::unexpected(WriteFailure{WriteFailure::Kind::TimedOut, ETIMEDOUT});
  }
  w->job.assign(data.begin(), data.end());
  w->job_is_output_report = output_report;
  const uint64_t id = ++w->submitted;
  if (!w->started) {
    // The thread owns what it touches, so a write stuck past its handle's
    // release still has its buffer and its descriptor.
    std::thread(HubWriter::run, w, node, slice_ms).detach();
    w->started = true;
  }
  w->changed.notify_all();
  if (!w->changed.wait_until(lock, deadline, [&] { return w->finished >= id; })) {
    return std::unexpected(WriteFailure{WriteFailure::Kind::TimedOut, ETIMEDOUT});
  }
  if (w->result < 0) return std::unexpected(WriteFailure{WriteFailure::Kind::Failed, w->error});
  return w->result;
}

void close_writer(HubWriter& w) {
  std::lock_guard lock(w.mutex);
  w.closing = true;
  w.changed.notify_all();
}

}  // namespace

HidrawPort::HidrawPort(std::shared_ptr<HubNode> node, std::shared_ptr<HubQueue> queue, HidrawTimings timings)
    : node_(std::move(node)),
      queue_(std::move(queue)),
      writer_(std::make_shared<HubWriter>()),
      output_reports_(std::make_shared<HubWriter>()),
      timings_(timings) {}

HidrawPort::~HidrawPort() {
  close_writer(*writer_);
  close_writer(*output_reports_);
  std::lock_guard lock(node_->mutex);
  std::erase(node_->queues, queue_);
}

std::expected<size_t, int> HidrawPort::read(std::span<uint8_t> buffer, int timeout_ms) {
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait_for(lock, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                         [&] { return !queue_->reports.empty() || queue_->failed != 0; });
  if (!queue_->reports.empty()) {
    // Reports that arrived before a failure are still delivered.
    std::vector<uint8_t> report = std::move(queue_->reports.front());
    queue_->reports.pop_front();
    size_t n = std::min(report.size(), buffer.size());
    std::copy_n(report.begin(), n, buffer.begin());
    return n;
  }
  if (queue_->failed != 0) return std::unexpected(queue_->failed);
  return size_t{0};
}

std::expected<size_t, WriteFailure> HidrawPort::write(std::span<const uint8_t> report, int timeout_ms) {
  auto n = submit(writer_, node_, report, false, timeout_ms, timings_.writer_wait_slice_ms);
  if (!n) return std::unexpected(n.error());
  return static_cast<size_t>(*n);
}

std::expected<void, WriteFailure> HidrawPort::set_output_report(std::span<const uint8_t> report, int timeout_ms) {
  auto n = submit(output_reports_, node_, report, true, timeout_ms, timings_.writer_wait_slice_ms);
  if (!n) return std::unexpected(n.error());
  return {};
}

std::expected<int, int> open_hidraw_node(const std::string& node) {
  if (int err = check_hidraw_node(node); err != 0) return std::unexpected(err);
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  if (int err = check_hidraw_fd(fd); err != 0) {
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

std::expected<void, int> hidraw_output_report(int fd, std::span<const uint8_t> report) {
  // The request may write into its buffer; the caller's bytes stay as they are.
  std::vector<uint8_t> copy(report.begin(), report.end());
  for (;;) {
    if (::ioctl(fd, HIDIOCSOUTPUT(copy.size()), copy.data()) >= 0) return {};
    if (errno != EINTR) return std::unexpected(errno);
  }
}

HidrawHub::HidrawHub(NodeOpener opener, HidrawTimings timings, OutputReportCall output_report)
    : opener_(std::move(opener)), timings_(timings), output_report_(std::move(output_report)) {
  if (!output_report_) output_report_ = hidraw_output_report;
}

HidrawHub::~HidrawHub() = default;

std::expected<std::unique_ptr<HidrawPort>, int> HidrawHub::attach(const std::string& node_path, ReportRoute route,
                                                                  const NodeCheck& check) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<HubNode> node = nodes_[node_path].lock();
  if (node) {
    // A node that failed is opened afresh. The flag is read under the node's
    // lock but the reference dropped after it: when it was the last one, the
    // node (and its mutex) goes with it.
    bool failed = false;
    {
      std::lock_guard nlock(node->mutex);
      failed = node->failed != 0;
    }
    if (failed) node.reset();
  }
  if (node && check) {
    if (const int refused = check(node->fd); refused != 0) return std::unexpected(refused);
  }
  if (!node) {
    auto fd = opener_(node_path);
    if (!fd) return std::unexpected(fd.error());
    if (const int refused = check ? check(*fd) : 0; refused != 0) {
      ::close(*fd);
      return std::unexpected(refused);
    }
    node = std::make_shared<HubNode>();
    node->fd = *fd;
    node->output_report = output_report_;
    node->wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (node->wake_fd < 0) return std::unexpected(errno);  // closes the node's descriptor
    node->reader = std::thread([raw = node.get()] { raw->run(); });
    nodes_[node_path] = node;
  }
  auto queue = std::make_shared<HubQueue>();
  queue->route = std::move(route);
  queue->capacity = std::max<size_t>(timings_.input_queue_reports, 1);
  {
    std::lock_guard nlock(node->mutex);
    queue->failed = node->failed;
    node->queues.push_back(queue);
  }
  return std::make_unique<HidrawPort>(std::move(node), std::move(queue), timings_);
}

std::shared_ptr<HidrawHub> default_hidraw_hub() {
  static auto hub = std::make_shared<HidrawHub>();
  return hub;
}

}  // namespace dz::platform
