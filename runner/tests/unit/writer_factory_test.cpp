/*
 * Checks how a colour choice, the flag beside it and NO_COLOR combine into one yes or no. The
 * table passes its own environment in, so a NO_COLOR set for the test run cannot change the
 * result. Where neither settles it, the expected value is whatever stdout_is_terminal() says.
 */
#include "runner/report/writer_factory.hpp"

#include <gtest/gtest.h>

#include "runner/terminal/terminal.hpp"
#include "test_env.hpp"

namespace runner {
namespace {

TEST(ChooseColour, NeverAlwaysAndAuto) {
  EXPECT_FALSE(choose_colour(ColorChoice::never, false));
  EXPECT_TRUE(choose_colour(ColorChoice::always, true));
  EXPECT_FALSE(choose_colour(ColorChoice::auto_detect, true));  // --no-capture: never colour
  // An empty environment leaves the terminal check alone to decide, so this holds with output
  // piped or not.
  EXPECT_EQ(choose_colour(ColorChoice::auto_detect, false, test_support::env_of({})),
            stdout_is_terminal());
}

TEST(ChooseColour, NoColorTurnsAutomaticColourOffOnly) {
  const bool terminal = stdout_is_terminal();
  const struct {
    ColorChoice choice;
    test_support::Env env;
    bool colour;
  } cases[] = {
      {ColorChoice::auto_detect, {{"NO_COLOR", "1"}}, false},
      {ColorChoice::auto_detect, {{"NO_COLOR", "0"}}, false},  // any value that is not empty
      {ColorChoice::auto_detect, {{"NO_COLOR", ""}}, terminal},
      {ColorChoice::auto_detect, {}, terminal},
      {ColorChoice::always, {{"NO_COLOR", "1"}}, true},  // an explicit choice wins
      {ColorChoice::never, {{"NO_COLOR", ""}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_colour(c.choice, false, test_support::env_of(c.env)), c.colour)
        << static_cast<int>(c.choice) << " " << ::testing::PrintToString(c.env);
  }
}

}  // namespace
}  // namespace runner
