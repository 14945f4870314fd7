#include "runner/run/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runner {
namespace {

// siphash13 of the bytes 0, 1, ..., n-1 for n = 0..64. Python 3.11 hashes bytes objects with
// SipHash-1-3 under the zero key when PYTHONHASHSEED=0; the values for n >= 1 were printed by
//   PYTHONHASHSEED=0 /usr/bin/python3 -c
//       'for n in range(1, 65): print(hex(hash(bytes(range(n))) & (2**64 - 1)))'
// hash(b"") is 0 by a special case, so the value for n = 0 comes from the reference
// implementation in runner/tests/unicode_check/siphash_compare.py, which that script checks
// against hash() on every other input.
constexpr std::array<std::uint64_t, 65> counting_bytes_hashes = {
    0xd1fba762150c532cu, 0x68a914128e01e473u, 0x010bac45c41e3669u, 0x4d4c9a4a8ef6e0adu,
    0x7cc43f98813e4dbdu, 0x5abe2169dff36275u, 0xe3c25f87624f1cdbu, 0x2f098ab0c751325au,
    0xead411e67ebe2eeau, 0x75927f9d95124362u, 0xaf9f77a65ab51a1du, 0xfe64ce8b6617fcffu,
    0xa6baf4fb0f9fe1c2u, 0xa0cf3211850f8e0du, 0x7f86049379fbfe67u, 0xf30eb725bb91c9eau,
    0x8972188433a5c5b7u, 0x4883c49a2c009c1du, 0xadc2c0b63044067du, 0x091f4a3329f87d19u,
    0x639e355ae68c0100u, 0xb17bef2cb5213239u, 0xf8aeb1066236ccfeu, 0x37332b1389daa4ffu,
    0x31185a47af932f3au, 0xebf352e82ae23e2fu, 0xed36ff242fe478b2u, 0x2454d97d299299dfu,
    0x8cd57fe8130d0ac7u, 0xbe98eb2faf0a0e85u, 0xd427c34ee09470c6u, 0x169739443111d49bu,
    0x31ef8061c910629bu, 0x7fb71d24dfa4c9f6u, 0x92771f49e836d389u, 0x3c393cf6f0853bc3u,
    0xac77921fcc642bd3u, 0x422a9751192ff266u, 0xc680ae8a8c584ddfu, 0x6c76b6d34bb6d26bu,
    0x95bc321ab41d8206u, 0x908a3a97a6d37669u, 0xfcaf3c64874dd0b4u, 0xf689479b32b84a44u,
    0xd857641079efd1fdu, 0x8b581578722633f7u, 0x83cb09d35ea7bcd4u, 0x8485f7f5ae725a0du,
    0xfe1f2445ba50237fu, 0x23cece041d7866b0u, 0x416687480b336c09u, 0xf15960da7e7f3892u,
    0xded6177b9826835au, 0xf80dae51668be6beu, 0x17ecc6ee6647df18u, 0x5220d642b4a52110u,
    0xa4f0cf4ba4adc016u, 0xe5125bb26d1f2976u, 0x851b0e75f580d256u, 0x12605250a37e39acu,
    0xd95a713568daebf1u, 0xcdcf4a42ec0dd605u, 0xa5c708712b617164u, 0x385d3e39e5f37359u,
    0x75e05fd5bbc870c6u,
};

std::string counting_bytes(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) {
    bytes += static_cast<char>(i);
  }
  return bytes;
}

// The logging suite's test names in table order.
const std::vector<std::string_view> suite_names = {
    "file_write_succeeds_regardless_of_mirror_to_console_setting",
    "rotation_removes_oldest_file_when_max_files_exceeded",
    "rotation_triggers_when_active_log_reaches_max_bytes",
    "write_log_line_appends_multiple_lines_to_same_file",
    "write_log_line_creates_file_and_appends_content",
};

// The shuffle's names hash: LE64(count), then per name LE64(2), the name, 0xFF and LE64(0).
std::uint64_t names_hash(const std::vector<std::string_view>& names) {
  SipHasher13 hasher;
  hasher.write_u64(names.size());
  for (const auto name : names) {
    hasher.write_u64(2);
    hasher.write(name);
    hasher.write("\xff");
    hasher.write_u64(0);
  }
  return hasher.finish();
}

TEST(SipHash13, MatchesPythonForEveryLengthUpTo64) {
  for (std::size_t n = 0; n < counting_bytes_hashes.size(); ++n) {
    EXPECT_EQ(siphash13(counting_bytes(n)), counting_bytes_hashes[n]) << "length " << n;
  }
}

// Word boundaries fall anywhere in a split input, and finish() between writes must not disturb
// the state.
TEST(SipHash13, SplitWritesGiveTheOneShotValue) {
  for (std::size_t n = 0; n < counting_bytes_hashes.size(); ++n) {
    const std::string bytes = counting_bytes(n);
    for (std::size_t split = 0; split <= n; ++split) {
      SipHasher13 hasher;
      hasher.write(std::string_view(bytes).substr(0, split));
      (void)hasher.finish();
      hasher.write(std::string_view(bytes).substr(split));
      EXPECT_EQ(hasher.finish(), counting_bytes_hashes[n]) << "length " << n << " split " << split;
    }
    SipHasher13 byte_at_a_time;
    for (const char c : bytes) {
      byte_at_a_time.write(std::string_view(&c, 1));
    }
    EXPECT_EQ(byte_at_a_time.finish(), counting_bytes_hashes[n]) << "length " << n;
  }
}

// Expected values printed by hash() under PYTHONHASHSEED=0 of the same byte strings, built by
// names_hash_input in runner/tests/unicode_check/siphash_compare.py.
TEST(SipHash13, NamesHashMatchesPython) {
  const std::uint64_t expected[] = {
      0xbd60acb658c79e45u, 0x2c308c45ab668048u, 0xf4c5d82999465625u,
      0xbdafa9367bfd4003u, 0xc938b61cdb24557bu, 0x946f97bfe938a512u,
  };
  for (std::size_t count = 0; count <= suite_names.size(); ++count) {
    const std::vector<std::string_view> names(suite_names.begin(),
                                              suite_names.begin() + static_cast<long>(count));
    EXPECT_EQ(names_hash(names), expected[count]) << count << " names";
  }
}

// The documented start orders of the logging suite for seeds 1 and 0 depend on every hash the
// shuffle takes, so they check the hasher against a source independent of Python.
TEST(SipHash13, ReproducesTheSuiteShuffleOrders) {
  const std::pair<std::uint64_t, std::vector<std::string_view>> cases[] = {
      {1,
       {"file_write_succeeds_regardless_of_mirror_to_console_setting",
        "write_log_line_creates_file_and_appends_content",
        "write_log_line_appends_multiple_lines_to_same_file",
        "rotation_removes_oldest_file_when_max_files_exceeded",
        "rotation_triggers_when_active_log_reaches_max_bytes"}},
      {0,
       {"write_log_line_appends_multiple_lines_to_same_file",
        "write_log_line_creates_file_and_appends_content",
        "rotation_removes_oldest_file_when_max_files_exceeded",
        "rotation_triggers_when_active_log_reaches_max_bytes",
        "file_write_succeeds_regardless_of_mirror_to_console_setting"}},
  };
  for (const auto& [seed, expected_order] : cases) {
    std::vector<std::string_view> order = suite_names;
    const std::uint64_t names = names_hash(order);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < order.size(); ++i) {
      SipHasher13 hasher;
      hasher.write_u64(state);
      hasher.write_u64(names);
      state = hasher.finish();
      std::swap(order[i], order[i + state % (order.size() - i)]);
    }
    EXPECT_EQ(order, expected_order) << "seed " << seed;
  }
}

}  // namespace
}  // namespace runner
