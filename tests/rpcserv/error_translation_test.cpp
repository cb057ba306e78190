/*
 * Checks the table that turns host error numbers into DSP ones: row by row, then by a numeric rule
 * and a list of edge values, and last through RPCServ_translate_error(), which also puts the
 * result in the DSP's byte order. That order is process-wide state, so the last test sets it back
 * to same.
 */
#include "rpcserv/error_translation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "rpcserv/rpcserv.h"

namespace {

using rpcserv::dsp_error_number;
using rpcserv::gErrorTranslation;

TEST(ErrorTranslation, EveryKeyGivesItsRow) {
  std::set<std::int32_t> keys;
  for (const auto& row : gErrorTranslation) {
    keys.insert(row.key);
    EXPECT_EQ(dsp_error_number(row.key), row.value) << "host value " << row.key;
  }
  // The set drops repeated keys, so this counts distinct ones.
  EXPECT_EQ(keys.size(), 59u);
}

TEST(ErrorTranslation, SocketNumbersAreTheCodePlus10480) {
  // The rule the table was built by, for the codes that have a socket number of their own.
  for (std::int32_t code = 10035; code <= 10061; ++code)
    EXPECT_EQ(dsp_error_number(code), code + 10480);
  EXPECT_EQ(dsp_error_number(10064), 20544);
  EXPECT_EQ(dsp_error_number(10065), 20545);
}

struct Case {
  std::int32_t host;
  std::int32_t dsp;
};

TEST(ErrorTranslation, EdgeValues) {
  const Case cases[] = {
      {0, 0},         {-1, 1},        {-12345, 1},    {INT32_MIN, 1}, {35, 35},
      {1, 1},         {32, 32},       {33, 33},
      {37, 37},       {42, 42},       {10000, 10000}, {10100, 10100}, {2, 2},
      {38, 35},       {41, 38},       {10066, 38},    {10063, 35},    {40, 39},
      {10091, 20515}, {10093, 20515}, {10062, 20535}, {10067, 20535}, {10068, 20535},
      {10071, 20535}, {11001, 20545}, {11003, 20545}, {11004, 20545}, {11002, 20544},
  };
  for (const Case& c : cases) EXPECT_EQ(dsp_error_number(c.host), c.dsp) << "host value " << c.host;
}

TEST(ErrorTranslation, StoredInTheDspsByteOrder) {
  RPCServ_set_same_byte_order(true);
  EXPECT_EQ(RPCServ_translate_error(40), 39);
  RPCServ_set_same_byte_order(false);
  // 40 translates to 39, which is 0x27; reversing the bytes moves it to the top.
  EXPECT_EQ(static_cast<std::uint32_t>(RPCServ_translate_error(40)), 0x27000000u);
  EXPECT_EQ(static_cast<std::uint32_t>(RPCServ_translate_error(-1)), 0x01000000u);
  EXPECT_EQ(RPCServ_translate_error(0), 0);
  RPCServ_set_same_byte_order(true);
}

}  // namespace
