// The descriptor calls: each turns its arguments into one hostcall (a write from
// outside board memory may take several) and the host's result into the C
// library's convention.
#include <algorithm>
#include <cstring>

#include "dsp/board_buffer.h"
#include "dsp/call_support.h"
#include "dsp/hostcall_abi.h"
#include "dsp/program.h"

namespace qvdsp {
namespace {

// Data that lies outside board memory passes through it in pieces of this size.
constexpr std::uint32_t kBounceChunk = 64 * 1024;

// The program and the host handle of `fd`; nullptr (qv_errno set) when either is missing.
Program* program_and_handle(int fd, std::uint32_t* handle) {
  // Looked up on each call, because current_program() answers for the calling thread; the two
  // failures stay distinct, QV_ENXIO for a thread without a program and QV_EBADF for a number
  // without a handle.
  Program* program = current_program();
  if (program == nullptr) {
    fail_with(QV_ENXIO);
    return nullptr;
  }
  if (!program->descriptors().handle_of(fd, handle)) {
    fail_with(QV_EBADF);
    return nullptr;
  }
  return program;
}

// Indexes count words, not bytes: kStatMtime is 10, so the modification time is read at byte 40.
// The words at 36, 44 and 52 are never read, as the host does not write them. Signed fields go
// through int32_t, so a stored 0xFFFFFFFF becomes -1.
void copy_dsp_stat(const void* dsp_stat, bool big, QvStat* out) {
  const auto* words = static_cast<const std::uint8_t*>(dsp_stat);
  auto word = [&](abi::DspStatWord index) { return abi::load_word(words + 4 * index, big); };
  out->dev = word(abi::kStatDev);
  out->ino = word(abi::kStatIno);
  out->mode = word(abi::kStatMode);
  out->nlink = static_cast<std::int32_t>(word(abi::kStatNlink));
  out->uid = static_cast<std::int32_t>(word(abi::kStatUid));
  out->gid = static_cast<std::int32_t>(word(abi::kStatGid));
  out->rdev = word(abi::kStatRdev);
  out->size = static_cast<std::int32_t>(word(abi::kStatSize));
  out->atime = static_cast<std::int32_t>(word(abi::kStatAtime));
  out->mtime = static_cast<std::int32_t>(word(abi::kStatMtime));
  out->ctime = static_cast<std::int32_t>(word(abi::kStatCtime));
  out->blksize = word(abi::kStatBlksize);
}

// HC_FSTAT or HC_STAT with `first` as arg1; the record comes back through board memory.
int status_call(Program& program, std::uint32_t opcode, std::uint32_t first, QvStat* status) {
  // Refused before any board memory is taken or the host is asked.
  if (status == nullptr) return fail_with(QV_EFAULT);
  BoardBuffer record(program, 4 * abi::kDspStatWords);
  if (!record.ok()) return fail_with(QV_ENOMEM);
  // Board memory may hold what an earlier user left, so a word the host does not write reads as 0.
  std::memset(record.data(), 0, 4 * abi::kDspStatWords);
  QvHostcall call = make_call(opcode, first, record.dsp_address());
  if (!serve(call)) return -1;
  std::int32_t result = result_of(call);
  // The caller's record is written only on result 0; any failure leaves it as it was.
  if (result == 0) copy_dsp_stat(record.data(), program.big_endian(), status);
  return result;
}

// One HC_WRITE of `count` bytes at a DSP address.
std::int32_t write_once(std::uint32_t handle, std::uint32_t address, std::uint32_t count) {
  // -1 covers both a call that was not carried out and a host answer of -1; qv_errno is set either
  // way.
  QvHostcall call = make_call(QV_HC_WRITE, handle, address, count);
  if (!serve(call)) return -1;
  return result_of(call);
}

}  // namespace

// Expects `fd` to be reserved already. On false the number is still reserved and has no handle, so
// the caller must release it, as qv_open does.
bool open_into(Program& program, int fd, const char* path, int flags, int mode) {
  BoardPath board_path(program, path);
  if (board_path.error() != 0) {
    fail_with(board_path.error());
    return false;
  }
  QvHostcall call = make_call(QV_HC_OPEN, board_path.dsp_address(), static_cast<std::uint32_t>(flags),
                              static_cast<std::uint32_t>(mode));
  // The result means something only once serve() has succeeded, hence the order. Only 0xFFFFFFFF
  // counts as failure: a handle such as 0x80000001 is accepted, though it is negative when signed.
  if (!serve(call) || result_of(call) == -1) return false;
  program.descriptors().fill(fd, call.result);
  return true;
}

}  // namespace qvdsp

using namespace qvdsp;

extern "C" {

int qv_open(const char* path, int flags, int mode) {
  Program* program = current_program();
  if (program == nullptr) return fail_with(QV_ENXIO);
  // The number is reserved before the host is asked, so a full table fails here and no host file
  // is left open without a descriptor.
  int fd = program->descriptors().reserve();
  if (fd < 0) return fail_with(QV_EMFILE);
  if (!open_into(*program, fd, path, flags, mode)) {
    program->descriptors().release(fd);
    return -1;
  }
  return fd;
}

int qv_close(int fd) {
  std::uint32_t handle = 0;
  Program* program = program_and_handle(fd, &handle);
  if (program == nullptr) return -1;
  // The number is free whatever the host answers, as with close(2).
  program->descriptors().release(fd);
  // Uses the handle copied out above, since the descriptor has already been given up.
  QvHostcall call = make_call(QV_HC_CLOSE, handle);
  if (!serve(call)) return -1;
  return result_of(call);
}

int32_t qv_read(int fd, void* buffer, uint32_t count) {
  std::uint32_t handle = 0;
  Program* program = program_and_handle(fd, &handle);
  if (program == nullptr) return -1;
  // A null buffer is allowed when nothing is to be transferred.
  if (buffer == nullptr && count > 0) return fail_with(QV_EFAULT);
  // A buffer wholly in board memory is filled by the host directly, without a copy and without the
  // kBounceChunk limit.
  if (program->contains(buffer, count)) {
    QvHostcall call = make_call(QV_HC_READ, handle, program->dsp_address_of(buffer), count);
    if (!serve(call)) return -1;
    return result_of(call);
  }
  // One piece only: a read may return less than asked, and a console read
  // returns what was typed.
  std::uint32_t piece = std::min(count, kBounceChunk);
  BoardBuffer scratch(*program, piece);
  if (!scratch.ok()) return fail_with(QV_ENOMEM);
  QvHostcall call = make_call(QV_HC_READ, handle, scratch.dsp_address(), piece);
  if (!serve(call)) return -1;
  std::int32_t result = result_of(call);
  // Checked before the copy, which would otherwise run past the scratch block: an answer of 65537
  // to a request for 65536 gives QV_EIO and leaves the buffer untouched.
  if (result > static_cast<std::int32_t>(piece)) return fail_with(QV_EIO);  // more than there was room for
  // 0 and -1 must skip the copy; -1 cast to size_t would be an enormous length.
  if (result > 0) std::memcpy(buffer, scratch.data(), static_cast<std::size_t>(result));
  return result;
}

int32_t qv_write(int fd, const void* buffer, uint32_t count) {
  std::uint32_t handle = 0;
  Program* program = program_and_handle(fd, &handle);
  if (program == nullptr) return -1;
  if (buffer == nullptr && count > 0) return fail_with(QV_EFAULT);
  if (program->contains(buffer, count)) return write_once(handle, program->dsp_address_of(buffer), count);
  // One scratch block serves all pieces, so it needs to be no larger than the first, which is the
  // largest.
  BoardBuffer scratch(*program, std::min(count, kBounceChunk));
  if (!scratch.ok()) return fail_with(QV_ENOMEM);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  // A count of 150000 goes out as pieces of 65536, 65536 and 18928. The test comes last, so a
  // count of 0 that gets here still makes one hostcall.
  do {
    std::uint32_t piece = std::min(count - done, kBounceChunk);
    std::memcpy(scratch.data(), bytes + done, piece);
    std::int32_t written = write_once(handle, scratch.dsp_address(), piece);
    // Bytes already accepted are reported in preference to the error: a failure on the second
    // piece returns 65536, and only a failure on the first returns -1.
    if (written < 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
    // The clamp keeps `done` from passing `count`, which would make `count - done` wrap round.
    done += std::min(static_cast<std::uint32_t>(written), piece);
    // A short write ends the loop, so the total returned is an unbroken run from the start of the
    // buffer.
    if (static_cast<std::uint32_t>(written) < piece) break;
  } while (done < count);
  return static_cast<std::int32_t>(done);
}

int32_t qv_lseek(int fd, int32_t offset, int whence) {
  std::uint32_t handle = 0;
  if (program_and_handle(fd, &handle) == nullptr) return -1;
  // The casts keep the bits: an offset of -1 travels as 0xFFFFFFFF.
  QvHostcall call =
      make_call(QV_HC_LSEEK, handle, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(whence));
  if (!serve(call)) return -1;
  return result_of(call);
}

int qv_isatty(int fd) {
  std::uint32_t handle = 0;
  // Failures return 0 here, not -1, because a nonzero answer would read as "is a terminal";
  // qv_errno tells why.
  if (program_and_handle(fd, &handle) == nullptr) return 0;
  QvHostcall call = make_call(QV_HC_ISATTY, handle);
  if (!serve(call)) return 0;
  return static_cast<int>(call.result);
}

int qv_fstat(int fd, QvStat* status) {
  std::uint32_t handle = 0;
  Program* program = program_and_handle(fd, &handle);
  if (program == nullptr) return -1;
  // The descriptor is checked first, so a bad `fd` with a null `status` gives QV_EBADF, not
  // QV_EFAULT.
  return status_call(*program, QV_HC_FSTAT, handle, status);
}

int qv_stat(const char* path, QvStat* status) {
  Program* program = current_program();
  if (program == nullptr) return fail_with(QV_ENXIO);
  BoardPath board_path(*program, path);
  if (board_path.error() != 0) return fail_with(board_path.error());
  // `board_path` must live until this returns, as the host reads the path from its board copy
  // during the call.
  return status_call(*program, QV_HC_STAT, board_path.dsp_address(), status);
}

int qv_fcntl(int fd, int command, int flags) {
  std::uint32_t handle = 0;
  if (program_and_handle(fd, &handle) == nullptr) return -1;
  // Command and flags go to the host as given, with no translation on this side.
  QvHostcall call = make_call(QV_HC_FCNTL, handle, static_cast<std::uint32_t>(command),
                              static_cast<std::uint32_t>(flags));
  if (!serve(call)) return -1;
  return result_of(call);
}

}  // extern "C"
