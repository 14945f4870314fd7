// Every way of writing a test with <dorvane/test.hpp>, as a suite of a small inventory: checks
// that go on and checks that end the test, matchers, context and messages, fixtures,
// parametrised and typed tests, namespaces, skips, expected failures and crashes, and how values
// print. The tests whose names end in "_fails" fail on purpose, to show their reports
// (expected_report.txt).

#include <dorvane/test.hpp>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace inventory {

enum class Unit { piece, box, pallet };

struct Item {
  std::string name;
  int count = 0;
  Unit unit = Unit::piece;
  bool operator==(const Item&) const = default;
};

// How an Item prints in a failure, found by argument-dependent lookup.
void dorvane_print(std::ostream& out, const Item& item) {
  out << item.count << " x " << item.name;
}

struct Weight {
  double kilograms = 0;
  bool operator==(const Weight&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Weight& w) {
    return out << w.kilograms << " kg";
  }
};

int parse_count(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw std::invalid_argument("not a count: " + text);
  }
  return std::stoi(text);
}

// ---- checks --------------------------------------------------------------------------------

DORVANE_TEST(counts_parse) {
  DORVANE_CHECK_EQ(parse_count("12"), 12);
  DORVANE_CHECK_NE(parse_count("0"), 1);
  DORVANE_CHECK_LT(parse_count("3"), 4u);  // signed and unsigned compare by value
  DORVANE_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-9);
  DORVANE_CHECK_THROWS_AS(parse_count("x"), std::invalid_argument);
  DORVANE_CHECK_THROWS_WITH(parse_count("-1"), "not a count: -1");
  DORVANE_CHECK_NOTHROW(parse_count("7"));
}

DORVANE_TEST(names_match) {
  const std::vector<std::string> names = {"bolt", "bracket", "bearing"};
  DORVANE_CHECK_THAT(names, dorvane::each(dorvane::starts_with("b")));
  DORVANE_CHECK_THAT(names, dorvane::contains("bolt"));
  DORVANE_CHECK_THAT(std::string("bracket"), dorvane::ends_with("et"));
  DORVANE_CHECK_THAT(std::string("M8x40"), dorvane::matches("M[0-9]+x[0-9]+"));
  DORVANE_CHECK_THAT(std::string("washer"), dorvane::contains("ash"));
}

// Both checks are reported; the test goes on after the first and fails at its end.
DORVANE_TEST(stock_fails) {
  const std::map<std::string, int> stock = {{"bolt", 40}, {"nut", 35}};
  for (const auto& [name, count] : stock) {
    DORVANE_INFO(name);
    DORVANE_CHECK_GE(count, 40) << "reorder " << name;
  }
  DORVANE_CHECK_THAT(std::string("nut"), dorvane::starts_with("bo"));
}

// A failed REQUIRE ends the test: the line after it never runs.
DORVANE_TEST(require_fails) {
  const std::optional<Item> found;
  DORVANE_REQUIRE(found.has_value()) << "no item in the empty store";
  DORVANE_CHECK_EQ(found->count, 1);
}

DORVANE_TEST(values_print_fails) {
  DORVANE_CHECK_EQ((Item{"bolt", 4, Unit::box}), (Item{"bolt", 5, Unit::box}));
  DORVANE_CHECK_EQ(Weight{2.5}, Weight{3});
  DORVANE_CHECK_EQ(Unit::box, Unit::pallet);
  DORVANE_CHECK_EQ(std::make_pair(1, std::string("a")), std::make_pair(2, std::string("b")));
  DORVANE_CHECK_EQ(std::make_tuple(1, 'x', 2.5), std::make_tuple(1, 'x', 3.5));
  DORVANE_CHECK_EQ(std::optional<int>(), std::optional<int>(3));
  DORVANE_CHECK_EQ((std::variant<int, std::string>("two")), (std::variant<int, std::string>(2)));
  DORVANE_CHECK_EQ((std::map<std::string, int>{{"bolt", 1}}), (std::map<std::string, int>{}));
  DORVANE_CHECK_EQ((std::set<int>{3, 1}), (std::set<int>{1}));
  DORVANE_CHECK_EQ(std::byte{0x2a}, std::byte{0x2b});
  DORVANE_CHECK_EQ(std::chrono::milliseconds(1500), std::chrono::seconds(1));
  const int* missing = nullptr;
  DORVANE_CHECK_EQ(missing, nullptr);  // holds; a pointer that differs prints as its address
}

// ---- fixtures, values and types ------------------------------------------------------------

struct Shelf {
  Shelf() { items.push_back(Item{"bolt", 10, Unit::box}); }
  std::vector<Item> items;
};

DORVANE_TEST_F(Shelf, starts_with_bolts) {
  DORVANE_REQUIRE_EQ(items.size(), 1u);
  DORVANE_CHECK_EQ(items.front().name, "bolt");
}

DORVANE_TEST_CASES(counts_are_positive, int, 1, 12, -3) {
  DORVANE_CHECK_GT(value, 0);
}

DORVANE_TEST_TYPES(containers_start_empty, T, std::vector<int>, std::string, std::set<Item*>) {
  DORVANE_CHECK(T().empty());
}

// ---- attributes and endings ----------------------------------------------------------------

DORVANE_TEST(rejects_negative, dorvane::expect_failure("not a count")) {
  parse_count("-5");
}

DORVANE_TEST(aborts_on_corruption, dorvane::expect_crash()) {
  std::abort();
}

DORVANE_TEST(needs_the_warehouse, dorvane::ignore("the warehouse is closed")) {}

DORVANE_TEST(skips_without_a_scanner) {
  DORVANE_SKIP("no barcode scanner attached");
}

DORVANE_TEST(unit_kind, dorvane::TestKind::unit) {
  DORVANE_CHECK(true);
}

}  // namespace inventory
