#include "support/files.hpp"

#include <gtest/gtest.h>

#include "temp_root.hpp"

namespace app::unit {
namespace {

// The test cases compare file contents as UTF-8 text; bytes that are not UTF-8 are an error of
// the read, not text to compare.
TEST_F(TempRootTest, ReadTextGivesValidUtf8AndRefusesInvalidBytes) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {{"", true},
                        {"hello\n", true},
                        {"caf\xC3\xA9", true},
                        {"bad \xFF byte", false},
                        {"cut \xE2\x80", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    write_bytes(root() / "file", c.bytes);
    const auto text = test_support::read_text(root() / "file");
    if (c.valid) {
      ASSERT_TRUE(text.ok()) << text.error().message();
      EXPECT_EQ(*text, c.bytes);
    } else {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error(), std::errc::illegal_byte_sequence);
    }
  }
}

}  // namespace
}  // namespace app::unit
