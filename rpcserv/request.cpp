/*
 * Gives services checked access to the DSP memory their block words name, and writes the result
 * and error words that end a request. Addresses come from the words cached at construction. fault
 * and refuse both end in finish; finish_transfer adds a handshake. The overloads without a host
 * error read the row's source before anything is written.
 */
#include "rpcserv/request.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "rpcserv/error_translation.h"

namespace rpcserv {

std::uint8_t* Request::buffer(BlockWord w, std::uint32_t length) const {
  return window().span(address(w), length);
}

DspString Request::string(BlockWord w, std::size_t limit) const {
  DspString copied = DspString::copy(window(), address(w), limit);
  // Only the first four successful copies are noted; later ones still reach the service.
  if (seen_ != nullptr && copied && seen_->count < seen_->strings.size()) {
    StringsSeen::Seen& seen = seen_->strings[seen_->count++];
    seen.address = copied.dsp_address();
    seen.cut = copied.length() > StringsSeen::kShown;
    // A 100-byte string is noted as 64 bytes with cut set. Text of 64 bytes has no terminator, so
    // readers must go by length.
    seen.length = std::min(copied.length(), StringsSeen::kShown);
    std::memcpy(seen.text.data(), copied.c_str(), seen.length);
  }
  return copied;
}

void Request::refuse(const DspString& string, std::int32_t failure_result) {
  // clang-format off
  switch (string.status()) {
    case DspString::Status::too_long:    return finish(failure_result, platform::host_errno::kENAMETOOLONG);
    case DspString::Status::no_memory:   return finish(failure_result, platform::host_errno::kENOMEM);
    case DspString::Status::bad_address:
    case DspString::Status::copied:      return fault(failure_result);
  }
  // clang-format on
}

std::optional<DspSpan> Request::record(BlockWord w, std::uint32_t length) const {
  return window().record(address(w), length);
}

std::int32_t Request::source_error() const {
  // clang-format off
  switch (row_.error_source) {
    case ErrorSource::system:          return platform::last_system_error();
    case ErrorSource::errno_value:     return platform::last_errno();
    case ErrorSource::socket:          return platform::last_socket_error();
    case ErrorSource::not_implemented: return platform::host_errno::kENOSYS;
    case ErrorSource::zero:            return 0;
    // Never stored by the finish functions, which skip the error word for this source; set_error
    // itself does not check.
    case ErrorSource::none:            return 0;
  }
  // clang-format on
  return 0;
}

void Request::set_error(std::int32_t host_value) {
  set_word(BlockWord::error, static_cast<std::uint32_t>(dsp_error_number(host_value)));
}

void Request::finish(std::int32_t result) { finish(result, source_error()); }

void Request::finish(std::int32_t result, std::int32_t host_error) {
  set_result(result);
  if (writes_error()) set_error(host_error);
}

void Request::finish_transfer(std::int32_t result) { finish_transfer(result, source_error()); }

void Request::finish_transfer(std::int32_t result, std::int32_t host_error) {
  set_result(result);
  // Runs after the result is in the block; the error was taken earlier, so the handshake cannot
  // disturb it.
  handshake();
  if (writes_error()) set_error(host_error);
}

void Request::fault(std::int32_t failure_result) {
  finish(failure_result, platform::host_errno::kEFAULT);
}

}  // namespace rpcserv
