// The base of the tests that run on the scripted platform: each test starts with an empty world
// and ends with the streams' end-of-process clean-up, so no stream outlives its test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/platform_scripted.h"
#include "textstream/textstream.h"

namespace quorvel {

class ScriptedTest : public testing::Test {
 protected:
  void SetUp() override { scripted::reset(); }
  void TearDown() override {
    close_open_streams();
    EXPECT_EQ(scripted::world().live_allocations, 0u) << "memory still held after the clean-up";
  }

  static scripted::File& file(const std::string& path, std::string bytes = {}) {
    scripted::File& added = scripted::world().files[path];
    added.bytes = std::move(bytes);
    return added;
  }
};

}  // namespace quorvel
