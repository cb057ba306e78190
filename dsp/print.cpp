// Formatted output: formatted straight into board memory and written with one
// hostcall, so that a line from one thread never interleaves with another's.
#include <cstdarg>
#include <cstdio>

#include "dsp/board_buffer.h"
#include "dsp/program.h"

extern "C" {

int qv_vdprintf(int fd, const char* format, va_list args) {
  using namespace qvdsp;
  Program* program = current_program();
  if (program == nullptr) return fail_with(QV_ENXIO);
  if (format == nullptr) return fail_with(QV_EINVAL);
  // Formatting uses up a va_list, and the text is formatted twice: once to measure, once for real.
  // The measuring pass takes the copy so that args is still unread for the second.
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return fail_with(QV_EINVAL);
  // One byte more than the text, for the zero that vsnprintf adds; the write below leaves it out.
  // "hi\n" takes 4 bytes here and sends 3.
  BoardBuffer text(*program, static_cast<std::size_t>(length) + 1);
  if (!text.ok()) return fail_with(QV_ENOMEM);
  std::vsnprintf(static_cast<char*>(text.data()), static_cast<std::size_t>(length) + 1, format, args);
  // A short write is passed on as its byte count, so the result can be less than the formatted
  // length.
  int32_t written = qv_write(fd, text.data(), static_cast<uint32_t>(length));
  return written < 0 ? -1 : written;
}

int qv_dprintf(int fd, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = qv_vdprintf(fd, format, args);
  va_end(args);
  return result;
}

int qv_vprintf(const char* format, va_list args) { return qv_vdprintf(1, format, args); }

int qv_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = qv_vdprintf(1, format, args);
  va_end(args);
  return result;
}

}  // extern "C"
