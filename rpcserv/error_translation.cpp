#include "rpcserv/error_translation.h"

#include "rpcserv/byte_order.h"

namespace rpcserv {

static_assert(platform::keys_strictly_ascending(gErrorTranslation));

// Below the table's second key every value keeps its number (no error, and the
// errno values both libraries number alike): nearly every request's value, so
// the search is left out for it.
constexpr std::int32_t kKeptBelow = gErrorTranslation[1].key;
static_assert(gErrorTranslation[0].key == 0 && gErrorTranslation[0].value == 0);

std::int32_t dsp_error_number(std::int32_t host_value) {
  if (host_value >= 0 && host_value < kKeptBelow) return host_value;
  if (const std::int32_t* dsp = platform::find_value(gErrorTranslation, host_value)) return *dsp;
  return host_value < 0 ? 1 : host_value;
}

}  // namespace rpcserv

std::int32_t RPCServ_translate_error(std::int32_t host_value) {
  return static_cast<std::int32_t>(
      rpcserv::convert32(static_cast<std::uint32_t>(rpcserv::dsp_error_number(host_value))));
}
