// The socket layer started around the whole run, as the library starts it at
// its own start: Windows Sockets refuse every call before it (on Linux both
// calls do nothing).
#include <gtest/gtest.h>

#include "platform/socket_layer.h"

namespace {

class SocketLayer : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(platform::socket_layer_start()); }
  void TearDown() override { platform::socket_layer_cleanup(); }
};

[[maybe_unused]] ::testing::Environment* const kSocketLayer =
    ::testing::AddGlobalTestEnvironment(new SocketLayer);

}  // namespace
