#include "core/string_index.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvek::core {
namespace {

// Numbers follow first addition, every text is found again after the table has grown many times,
// and texts that differ only in length or a last byte stay apart.
TEST(StringIndex, NumbersTextsInTheOrderFirstAdded) {
  StringIndex index;
  EXPECT_EQ(index.find("a"), StringIndex::npos);
  bool added = false;
  EXPECT_EQ(index.insert("", &added), 0U);
  EXPECT_TRUE(added);
  for (int i = 0; i < 5000; ++i)
    EXPECT_EQ(index.insert("msg_" + std::to_string(i) + "\nreq"), static_cast<std::size_t>(i) + 1);
  EXPECT_EQ(index.insert("msg_17\nreq", &added), 18U);
  EXPECT_FALSE(added);
  EXPECT_EQ(index.size(), 5001U);
  for (int i = 0; i < 5000; ++i)
    EXPECT_EQ(index.find("msg_" + std::to_string(i) + "\nreq"), static_cast<std::size_t>(i) + 1);
  EXPECT_EQ(index.find("msg_17\nre"), StringIndex::npos);
  EXPECT_EQ(index.find("msg_17\nreq "), StringIndex::npos);
  EXPECT_EQ(index.find(""), 0U);
  EXPECT_EQ(index.text(18), "msg_17\nreq");
}

}  // namespace
}  // namespace tolvek::core
