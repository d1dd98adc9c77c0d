#pragma once
// The two error types of the device link and their display texts.
#include <cstdint>
#include <string>
#include <utility>

namespace dz::protocol {

class ProtocolError {
 public:
  enum class Kind { PayloadTooLarge, BadFrame, BadCrc, UnexpectedResponse, DeviceError };

  constexpr ProtocolError(Kind kind) : kind_(kind) {}  // NOLINT: implicit from a plain member
  static constexpr ProtocolError device_error(uint8_t code) { return ProtocolError(Kind::DeviceError, code); }

  constexpr Kind kind() const { return kind_; }
  // The device's error code; meaningful for DeviceError only.
  constexpr uint8_t device_code() const { return code_; }
  constexpr bool is_device_error() const { return kind_ == Kind::DeviceError; }

  // "payload too large", "bad frame", "bad crc", "unexpected response",
  // "device returned error {code}".
  std::string text() const;

  friend constexpr bool operator==(const ProtocolError&, const ProtocolError&) = default;

 private:
  constexpr ProtocolError(Kind kind, uint8_t code) : kind_(kind), code_(code) {}
  Kind kind_;
  uint8_t code_ = 0;
};

// The error of every device-link operation.
class HidError {
 public:
  enum class Kind { Library, Protocol, Worker, Timeout };

  // The HID library's error: shown as "{library} error: {text}".
  static HidError library(std::string library_name, std::string text);
  static HidError protocol(ProtocolError error);
  static HidError worker(std::string text);
  static HidError timeout();

  Kind kind() const { return kind_; }
  // The carried protocol error (Protocol only).
  const ProtocolError& protocol_error() const { return protocol_; }
  // The carried text: the library's own text (Library) or the worker text (Worker).
  const std::string& detail() const { return detail_; }
  const std::string& library_name() const { return library_name_; }

  // True for a Protocol error carrying DeviceError with this code.
  bool is_device_error(uint8_t code) const {
    return kind_ == Kind::Protocol && protocol_.is_device_error() && protocol_.device_code() == code;
  }

  // "{library} error: {}", "protocol error: {}", "hid worker error: {}", "timeout".
  std::string text() const;

 private:
  HidError(Kind kind, ProtocolError protocol, std::string library_name, std::string detail)
      : kind_(kind), protocol_(protocol), library_name_(std::move(library_name)), detail_(std::move(detail)) {}
  Kind kind_;
  ProtocolError protocol_;
  std::string library_name_;
  std::string detail_;
};

}  // namespace dz::protocol
