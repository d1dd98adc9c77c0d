/*
 * Fixes HidError as the error side, so HID calls differ only in value type.
 */
#pragma once
#include <expected>

#include "protocol/protocol_error.hpp"

namespace dz::hid_transport {

using protocol::HidError;
using protocol::ProtocolError;

template <class T>
using HidResult = std::expected<T, HidError>;

}  // namespace dz::hid_transport
