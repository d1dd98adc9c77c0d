/*
 * Makes the link errors and turns them into display text. A HidError of kind Protocol wraps a
 * ProtocolError and puts a prefix before its text; the other kinds use their own strings or a
 * fixed word.
 */
#include "protocol/protocol_error.hpp"

#include <fmt/format.h>

namespace dz::protocol {

std::string ProtocolError::text() const {
  switch (kind_) {
    case Kind::PayloadTooLarge: return "payload too large";
    case Kind::BadFrame: return "bad frame";
    case Kind::BadCrc: return "bad crc";
    case Kind::UnexpectedResponse: return "unexpected response";
    case Kind::DeviceError: return fmt::format("device returned error {}", code_);
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "unexpected response";
}

HidError HidError::library(std::string library_name, std::string text) {
  // BadFrame merely fills the protocol member, which has no default constructor; text() ignores it
  // for this kind.
  return HidError(Kind::Library, ProtocolError::Kind::BadFrame, std::move(library_name), std::move(text));
}

HidError HidError::protocol(ProtocolError error) { return HidError(Kind::Protocol, error, {}, {}); }

HidError HidError::worker(std::string text) {
  return HidError(Kind::Worker, ProtocolError::Kind::BadFrame, {}, std::move(text));
}

HidError HidError::timeout() { return HidError(Kind::Timeout, ProtocolError::Kind::BadFrame, {}, {}); }

std::string HidError::text() const {
  switch (kind_) {
    case Kind::Library: return fmt::format("{} error: {}", library_name_, detail_);
    case Kind::Protocol: return fmt::format("protocol error: {}", protocol_.text());
    case Kind::Worker: return fmt::format("hid worker error: {}", detail_);
    case Kind::Timeout: return "timeout";
  }
  return "timeout";
}

}  // namespace dz::protocol
