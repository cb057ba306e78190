// Host error values (errno numbering 1..42, socket codes from 10004 up, as
// platform/errors.h delivers them) into the DSP C library's numbering.
#ifndef RPCSERV_ERROR_TRANSLATION_H
#define RPCSERV_ERROR_TRANSLATION_H

#include <array>
#include <cstdint>

#include "platform/key_table.h"

namespace rpcserv {

using ErrorRow = platform::KeyValue<std::int32_t, std::int32_t>;  // host value -> DSP number

// Every host value with a DSP number of its own; in ascending key order.
// clang-format off
inline constexpr std::array<ErrorRow, 59> gErrorTranslation{{
    {0, 0},         {33, 33},       {34, 34},       {36, 36},       {38, 35},
    {39, 37},       {40, 39},       {41, 38},       {10004, 4},     {10009, 9},
    {10013, 13},    {10014, 14},    {10022, 22},    {10024, 24},    {10035, 20515},
    {10036, 20516}, {10037, 20517}, {10038, 20518}, {10039, 20519}, {10040, 20520},
    {10041, 20521}, {10042, 20522}, {10043, 20523}, {10044, 20524}, {10045, 20525},
    {10046, 20526}, {10047, 20527}, {10048, 20528}, {10049, 20529}, {10050, 20530},
    {10051, 20531}, {10052, 20532}, {10053, 20533}, {10054, 20534}, {10055, 20535},
    {10056, 20536}, {10057, 20537}, {10058, 20538}, {10059, 20539}, {10060, 20540},
    {10061, 20541}, {10062, 20535}, {10063, 35},    {10064, 20544}, {10065, 20545},
    {10066, 38},    {10067, 20535}, {10068, 20535}, {10069, 28},    {10070, 20534},
    {10071, 20535}, {10091, 20515}, {10092, 39},    {10093, 20515}, {10101, 20537},
    {11001, 20545}, {11002, 20544}, {11003, 20545}, {11004, 20545},
}};
// clang-format on

// The DSP number, in host byte order: the table's number for a key, 1 for any
// other negative value, the value itself otherwise.
std::int32_t dsp_error_number(std::int32_t host_value);

}  // namespace rpcserv

// The same, converted to DSP byte order with the process-wide flag, ready to be
// stored in a block's error word.
std::int32_t RPCServ_translate_error(std::int32_t host_value);

#endif
