// C and C++ see the same records.
#include <cstddef>

#include <gtest/gtest.h>

#include "include/cruntime.h"

extern "C" {
// The names have C linkage so that they link to the functions compiled as C; such a symbol carries
// no parameter types, so these declarations must be kept in step by hand.
std::size_t header_layout_params_size_in_c(void);
std::size_t header_layout_session_size_in_c(void);
std::size_t header_layout_session_offset_in_c(int field);
}

static_assert(sizeof(CrtSessionParams) == 32);
static_assert(offsetof(CrtSessionParams, exit_event) == 24);
static_assert(offsetof(CrtSessionParams, node_number) == 28);

TEST(PublicHeader, RecordsHaveTheSameLayoutInCAndCxx) {
  EXPECT_EQ(header_layout_params_size_in_c(), sizeof(CrtSessionParams));
  EXPECT_EQ(header_layout_session_size_in_c(), sizeof(CrtSession));
  EXPECT_EQ(header_layout_session_offset_in_c(0), offsetof(CrtSession, exit_code));
  EXPECT_EQ(header_layout_session_offset_in_c(1), offsetof(CrtSession, exited));
  // The C switch has no case 2: its default gives argv's offset.
  EXPECT_EQ(header_layout_session_offset_in_c(2), offsetof(CrtSession, argv));
}
