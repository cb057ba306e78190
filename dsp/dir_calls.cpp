// The directory calls. A listing is the host's handle and a DspDirent in board
// memory that the host fills with each entry; the caller reads a copy of it in
// its own byte order.
#include <cstring>
#include <new>

#include "dsp/board_buffer.h"
#include "dsp/call_support.h"
#include "dsp/hostcall_abi.h"
#include "dsp/program.h"

struct QvDir {
  qvdsp::Program* program;
  void* record;          // the DspDirent the host writes, in board memory
  std::uint32_t handle;  // the host's, never 0
  QvDirent entry;        // what qv_readdir hands out
};

namespace qvdsp {
namespace {

QvDir* make_dir(Program& program) {
  auto* dir = new (std::nothrow) QvDir;
  if (dir == nullptr) return nullptr;
  dir->program = &program;
  dir->record = program.allocate(abi::kDirentSize);
  dir->handle = 0;
  if (dir->record == nullptr) {
    delete dir;
    return nullptr;
  }
  return dir;
}

void free_dir(QvDir* dir) {
  dir->program->release(dir->record);
  delete dir;
}

// A listing of the calling program; false (qv_errno set) for any other pointer
// that can be told apart.
bool usable(const QvDir* dir) {
  if (dir == nullptr || dir->program != current_program()) {
    fail_with(QV_EBADF);
    return false;
  }
  return true;
}

// The entry the host wrote, into dir->entry; false (qv_errno set) when the
// record does not hold one.
bool take_entry(QvDir* dir) {
  const auto* bytes = static_cast<const std::uint8_t*>(dir->record);
  const bool big = dir->program->big_endian();
  const std::uint32_t size = abi::load_word(bytes + abi::kDirentNameSizeOffset, big);
  const std::uint8_t* name = bytes + abi::kDirentNameOffset;
  if (size == 0 || size > abi::kDirentNameMax || name[size - 1] != 0) {
    fail_with(QV_EIO);
    return false;
  }
  dir->entry.number = abi::load_word(bytes + abi::kDirentNumberOffset, big);
  dir->entry.name_size = size;
  std::memcpy(dir->entry.name, name, size);
  return true;
}

}  // namespace
}  // namespace qvdsp

using namespace qvdsp;

extern "C" {

QvDir* qv_opendir(const char* path) {
  Program* program = current_program();
  if (program == nullptr) {
    fail_with(QV_ENXIO);
    return nullptr;
  }
  BoardPath board_path(*program, path);
  if (board_path.error() != 0) {
    fail_with(board_path.error());
    return nullptr;
  }
  QvDir* dir = make_dir(*program);
  if (dir == nullptr) {
    fail_with(QV_ENOMEM);
    return nullptr;
  }
  QvHostcall call = make_call(QV_HC_OPENDIR, board_path.dsp_address());
  if (!serve(call)) {
    free_dir(dir);
    return nullptr;
  }
  if (call.result == 0) {
    fail_with(call.error != 0 ? static_cast<int>(call.error) : QV_EIO);
    free_dir(dir);
    return nullptr;
  }
  dir->handle = call.result;
  return dir;
}

QvDirent* qv_readdir(QvDir* dir) {
  if (!usable(dir)) return nullptr;
  QvHostcall call = make_call(QV_HC_READDIR, dir->handle);
  call.result = dir->program->dsp_address_of(dir->record);
  if (!serve(call)) return nullptr;
  if (call.result == 0) {
    // The end leaves qv_errno as it was, as readdir leaves errno.
    if (call.error != 0) fail_with(static_cast<int>(call.error));
    return nullptr;
  }
  return take_entry(dir) ? &dir->entry : nullptr;
}

void qv_rewinddir(QvDir* dir) {
  if (!usable(dir)) return;
  QvHostcall call = make_call(QV_HC_REWINDDIR);
  call.result = dir->handle;
  serve(call);
}

int qv_closedir(QvDir* dir) {
  if (!usable(dir)) return -1;
  QvHostcall call = make_call(QV_HC_CLOSEDIR, dir->handle);
  const bool closed = serve(call);
  // Freed whatever the host answers, as closedir frees it.
  free_dir(dir);
  return closed ? 0 : -1;
}

}  // extern "C"
