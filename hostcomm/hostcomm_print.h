// The message server's two output routines. Both format by the printf rules into
// a buffer of 1024 characters (longer text is cut) and hand the text to the
// debugger output stream as one write, so that lines of different threads never
// mix. Every line starts "hostcomm(<process id>):" and carries its own "\n".
#ifndef HOSTCOMM_HOSTCOMM_PRINT_H
#define HOSTCOMM_HOSTCOMM_PRINT_H

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define HOSTCOMM_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define HOSTCOMM_PRINTF_FORMAT
#endif

// Error lines: always written.
void hostcomm_print(const char* format, ...) HOSTCOMM_PRINTF_FORMAT;
// Debug lines: written only while the debug switch is non-zero.
void hostcomm_debug_print(const char* format, ...) HOSTCOMM_PRINTF_FORMAT;

namespace hostcomm {

inline constexpr std::size_t kPrintBufferSize = 1024;

// The debug switch ("Output" in section "Debug" of "hostcomm.ini"); 0 at load.
// Any value but 0 writes the debug lines, among them those of every idle pass
// and wait ("node invalid", "no msg", the wait's result), which outnumber all
// others; "PassLines" 0 in the same section leaves just those out (qvrun's
// --trace writes it, so that its trace shows what the program asked).
void set_debug_output(std::int32_t value);
void set_pass_lines(bool on);
bool debug_output_enabled();
bool polling_output_enabled();

// The host process's id, the first number of every line.
int pid();

}  // namespace hostcomm

#endif
