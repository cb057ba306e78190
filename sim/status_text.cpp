// qvsim_status_text: one row per status, so that callers need no table of their own.
#include "sim/qvsim.h"

namespace {

// Rows are found by their status value, not by position, so their order is free; a status added
// without a row here reads as "unknown status".
const struct {
  int32_t status;
  const char* text;
} kStatusTexts[] = {
    {QVSIM_OK, "no error"},
    {QVSIM_E_INVALID, "invalid argument"},
    {QVSIM_E_NO_DSP, "no such board"},
    {QVSIM_E_EMPTY, "no message waiting"},
    {QVSIM_E_BUSY, "the board is busy"},
    {QVSIM_E_NO_PROGRAM, "no program on the board"},
    {QVSIM_E_INJECTED, "injected failure"},
    {QVSIM_E_NO_MEMORY, "out of memory"},
    {QVSIM_E_SYSTEM, "a system call failed"},
    {QVSIM_E_TIMEOUT, "timed out"},
    {QVSIM_E_CONFIG, "the board configuration is not valid"},
    {QVSIM_E_REJECTED, "refused"},
    {QVSIM_E_NOT_FOUND, "no such file"},
    {QVSIM_E_NOT_EXECUTABLE, "not an executable file"},
    {QVSIM_E_TRY_AGAIN, "the system could not start the program for now"},
};

}  // namespace

// The result points to a string literal: it stays valid for the whole run, and the caller must not
// free or change it.
extern "C" QVSIM_API const char* qvsim_status_text(int32_t status) {
  for (const auto& row : kStatusTexts)
    if (row.status == status) return row.text;
  // Reached by values without a row, such as -1 or 15, so callers never get null.
  return "unknown status";
}
