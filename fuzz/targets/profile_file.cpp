// The profile file "hostcomm.ini": any bytes as the file's contents, looked up
// for the message server's switch. Names match without regard to case, and
// sections and entries put before the text (ending in another section) do not
// change what it says.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/support/check.h"
#include "platform/posix/profile_parser.h"

namespace {

namespace ini = platform::profile_file;

// Whether the text is read as UTF-8 without a mark, so that lines put before it
// stay lines of the same text.
bool plain_text(std::string_view bytes) {
  return !bytes.starts_with("\xEF\xBB\xBF") && !bytes.starts_with("\xFF\xFE") &&
         !bytes.starts_with("\xFE\xFF");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> value = ini::find_int(bytes, "Debug", "Output");
  CRT_FUZZ_CHECK(ini::find_int(bytes, "DEBUG", "output") == value);
  ini::find_int(bytes, "", "");
  if (plain_text(bytes)) {
    const std::string other =
        "[Other]\nOutput=5\n[Debug]\nLevel=3\n; Output=4\n[Another]\n" + std::string(bytes);
    CRT_FUZZ_CHECK(ini::find_int(other, "Debug", "Output") == value);
  }
  return 0;
}
