// The GoogleTest peer of trivial_tests: BENCH_TESTS trivial tests (default 100,000) registered at
// start-up, for the same measurements from outside.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class Trivial : public testing::Test {
 public:
  void TestBody() override {}
};

}  // namespace

int main(int argc, char** argv) {
  const char* count_text = std::getenv("BENCH_TESTS");
  const long count = count_text != nullptr ? std::strtol(count_text, nullptr, 10) : 100'000;
  for (long i = 0; i < count; ++i) {
    std::string digits = std::to_string(i);
    const std::string name = "trivial_" + std::string(6 - digits.size(), '0') + digits;
    testing::RegisterTest("Peer", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new Trivial; });
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
