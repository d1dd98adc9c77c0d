/*
 * Writes a serial number to the local target of the device at the given path. Under the command
 * guard it opens the path's worker, cuts the text to the field's size, wraps it in one TLV and
 * makes a single exchange, with no retry or read-back.
 */
#include "device_service/serial_number.hpp"

#include "common/utf8.hpp"
#include "device_service/in_flight_guard.hpp"
#include "hid_transport/hid_exchange.hpp"
#include "hid_transport/hid_worker.hpp"
#include "protocol/frame.hpp"
#include "protocol/tlv.hpp"

namespace dz::device_service {
namespace {

using protocol::kTlvSerialNumber;
constexpr size_t kMaxSerialBytes = 16;

}  // namespace

std::string serial_number_bytes(const std::string& sn) {
  // Fifteen ASCII bytes followed by a three-byte character give 15 bytes, since a cut at 16 would
  // split that character.
  return sn.substr(0, utf8::floor_char_boundary(sn, kMaxSerialBytes));
}

Status set_sn(const std::string& path, const std::string& sn, const Timings& timings) {
  auto guard = DeviceCommandGuard::acquire(path, "write sn", timings.guard);
  if (!guard) return Err(std::move(guard.error()));
  auto opened = hid_transport::hid_worker_open(path);
  if (!opened) return Err(opened.error().text());
  const std::string bytes = serial_number_bytes(sn);
  const auto item = protocol::build_tlv(
      kTlvSerialNumber, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), kMaxSerialBytes);
  auto reply = hid_transport::hid_exchange(*opened, protocol::code(protocol::DeviceCommand::Write),
                                           protocol::code(protocol::DeviceTarget::Local), item, timings.sn_request_ms,
                                           hid_transport::kShortReport, hid_transport::kShortReport);
  if (!reply) return Err(reply.error().text());
  return {};
}

}  // namespace dz::device_service
