// How a trace shows each opcode's argument words, and which way its data moves.
// One row per opcode, in the order of the opcode table.
#ifndef RPCSERV_OPCODE_ARGUMENTS_H
#define RPCSERV_OPCODE_ARGUMENTS_H

#include <array>
#include <cstdint>

#include "rpcserv/opcode_table.h"

namespace rpcserv {

// One letter per argument word, arg1 first; the string ends at the last word
// shown.
//   d  a descriptor, handle or socket     n  a count or length
//   i  a signed number                    x  a number in hex (message flags, commands)
//   p  a DSP address                      s  a string at a DSP address
//   o  open flags, as O_ symbols          w  a seek origin, as SEEK_ symbols
//   m  a mode, in octal                   -  a word the trace leaves out
//   e  the result word before the call (HC_EXIT's exit code)
// Services read their own words; the trace reads them once more, before the
// call, only to show them.
enum class DataFlow : std::uint8_t {
  none,
  to_dsp,    // a positive result counts bytes the host wrote into DSP memory
  from_dsp,  // a positive result counts bytes the host took from DSP memory
};

// What the result word holds after the call, and when the request failed.
enum class ResultKind : std::uint8_t {
  status,   // a count or status; negative: failed
  address,  // a DSP address the service wrote to; 0: failed
  record,   // the DSP address of a result record, unchanged; an error: failed
  handle,   // a listing handle; 0: failed
  number,   // a value (a time, an exit code); never failed
};

struct OpcodeArguments {
  const char* kinds;
  DataFlow flow;
  ResultKind result = ResultKind::status;
};

extern const std::array<OpcodeArguments, kOpcodeCount> gOpcodeArguments;

}  // namespace rpcserv

#endif
