// The calls that reach the host's file system by path, its temporary names, its
// environment and its clock. Strings pass through board memory on the way; the
// copy-out calls (mktemp, tmpnam, getenv) name a board buffer in `result` and its
// size in arg1, and the host copies its answer there.
#include <cstring>
#include <vector>

#include "dsp/board_buffer.h"
#include "dsp/call_support.h"
#include "dsp/hostcall_abi.h"
#include "dsp/program.h"

namespace qvdsp {
namespace {

// The longest environment value fetched: a value that does not fit is reported
// as QV_ENOMEM rather than cut.
constexpr std::size_t kEnvValueMax = 1u << 20;
constexpr std::size_t kEnvValueFirstTry = 256;

// A call with one path in arg1 and `second` in arg2.
int path_call(std::uint32_t opcode, const char* path, std::uint32_t second = 0) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  BoardPath board_path(*program, path);
  if (board_path.error() != 0) return fail_with(board_path.error());
  QvHostcall call = make_call(opcode, board_path.dsp_address(), second);
  if (!serve(call)) return -1;
  return result_of(call);
}

// A copy-out call: the DSP address of `size` bytes of board memory in result,
// the input in arg2. True when the host delivered; false with qv_errno set.
bool copy_out_call(std::uint32_t opcode, std::uint32_t destination, std::uint32_t size, std::uint32_t input) {
  QvHostcall call = make_call(opcode, size, input);
  call.result = destination;
  if (!serve(call)) return false;
  if (call.result == 0) {
    fail_with(static_cast<int>(call.error));
    return false;
  }
  return true;
}

// The calling thread's buffers for the answers that C hands back in static storage.
thread_local char t_temp_name[QV_L_TMPNAM];
thread_local std::vector<char> t_env_value;

}  // namespace
}  // namespace qvdsp

using namespace qvdsp;

extern "C" {

int qv_remove(const char* path) { return path_call(QV_HC_REMOVE, path); }
int qv_mkdir(const char* path) { return path_call(QV_HC_MKDIR, path); }
int qv_rmdir(const char* path) { return path_call(QV_HC_RMDIR, path); }
int qv_access(const char* path, int mode) { return path_call(QV_HC_ACCESS, path, static_cast<std::uint32_t>(mode)); }

int qv_rename(const char* old_path, const char* new_path) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  BoardPath from(*program, old_path);
  if (from.error() != 0) return fail_with(from.error());
  BoardPath to(*program, new_path);
  if (to.error() != 0) return fail_with(to.error());
  QvHostcall call = make_call(QV_HC_RENAME, from.dsp_address(), to.dsp_address());
  if (!serve(call)) return -1;
  return result_of(call);
}

char* qv_mktemp(char* template_text) {
  Program* program = program_or_fail();
  if (program == nullptr) return nullptr;
  BoardPath board_template(*program, template_text);
  if (board_template.error() != 0) {
    fail_with(board_template.error());
    return nullptr;
  }
  // The host fills the template where it lies and copies it to the
  // destination: here both are the board copy.
  const std::size_t length = std::strlen(template_text);
  const auto size = static_cast<std::uint32_t>(length + 1);
  if (!copy_out_call(QV_HC_MKTEMP, board_template.dsp_address(), size, board_template.dsp_address())) return nullptr;
  const void* made = program->pointer_at(board_template.dsp_address(), size);
  if (made == nullptr || static_cast<const char*>(made)[length] != '\0') {
    fail_with(QV_EIO);  // the host changed the template's length
    return nullptr;
  }
  std::memcpy(template_text, made, length);
  return template_text;
}

char* qv_tmpnam(char* buffer) {
  Program* program = program_or_fail();
  if (program == nullptr) return nullptr;
  BoardBuffer name(*program, QV_L_TMPNAM);
  if (!name.ok()) {
    fail_with(QV_ENOMEM);
    return nullptr;
  }
  // arg2 0: the host makes the name in a buffer of its own.
  if (!copy_out_call(QV_HC_TEMPNAME, name.dsp_address(), QV_L_TMPNAM, 0)) return nullptr;
  const auto* text = static_cast<const char*>(name.data());
  if (text[QV_L_TMPNAM - 1] != '\0') {
    fail_with(QV_ENAMETOOLONG);  // longer than the host promised
    return nullptr;
  }
  char* into = buffer != nullptr ? buffer : t_temp_name;
  std::memcpy(into, text, QV_L_TMPNAM);
  return into;
}

char* qv_getenv(const char* name) {
  Program* program = program_or_fail();
  if (program == nullptr) return nullptr;
  BoardPath board_name(*program, name);
  if (board_name.error() != 0) {
    fail_with(board_name.error());
    return nullptr;
  }
  // The host cuts the value to the buffer's size without a terminator: try a
  // larger buffer until the value fits with its terminator.
  for (std::size_t size = kEnvValueFirstTry; size <= kEnvValueMax; size *= 2) {
    BoardBuffer value(*program, size);
    if (!value.ok()) break;
    QvHostcall call = make_call(QV_HC_GETENV, static_cast<std::uint32_t>(size), board_name.dsp_address());
    call.result = value.dsp_address();
    if (!serve(call)) return nullptr;
    if (call.result == 0) return nullptr;  // not set, which is no error
    const auto* text = static_cast<const char*>(value.data());
    if (text[size - 1] != '\0') continue;
    t_env_value.assign(text, text + std::strlen(text) + 1);
    return t_env_value.data();
  }
  fail_with(QV_ENOMEM);
  return nullptr;
}

int qv_putenv(const char* entry) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  BoardPath board_entry(*program, entry);
  if (board_entry.error() != 0) return fail_with(board_entry.error());
  QvHostcall call = make_call(QV_HC_PUTENV, board_entry.dsp_address());
  if (!serve(call)) return -1;
  return result_of(call);
}

int32_t qv_time(int32_t* timer) {
  Program* program = program_or_fail();
  if (program == nullptr) return -1;
  if (timer == nullptr) {
    QvHostcall call = make_call(QV_HC_TIME, 0);
    if (!serve(call)) return -1;
    return result_of(call);
  }
  // The host stores the time into the board word too, in the board's order.
  BoardBuffer word(*program, 4);
  if (!word.ok()) return fail_with(QV_ENOMEM);
  QvHostcall call = make_call(QV_HC_TIME, word.dsp_address());
  if (!serve(call)) return -1;
  const std::int32_t now = result_of(call);
  if (now != -1) *timer = static_cast<std::int32_t>(abi::load_word(word.data(), program->big_endian()));
  return now;
}

}  // extern "C"
