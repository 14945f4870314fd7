/*
 * These tests declare option sets, parse argument lists against them and check either the parsed
 * result or the first failure. A parse yields free arguments plus presence and values per option,
 * which are queried by short or long name without dashes. The help tests render the same kind of
 * set as text with a fixed description column. Mistakes in the program itself, such as malformed
 * declarations or queries for undeclared names, end the process instead of returning a failure, so
 * they are checked with death tests.
 */
#include "runner/cli/option_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner {
namespace {

using Kind = ParseFailure::Kind;
using Args = std::vector<std::string>;

// A small set with every shape the parser distinguishes: flags with and without a short alias,
// a single-value and a multi-value option, and an option with only a short name.
class OptionParserTest : public ::testing::Test {
 protected:
  // The order of declaration matters: repeated options are looked for in set order, so "h" is
  // reported before "list" whatever the argument order.
  OptionParserTest() {
    set_.flag("h", "help", "Display this message")
        .flag("q", "quiet", "Be quiet")
        .flag("", "list", "List")
        .single_value("", "color", "WHEN", "Colour")
        .multi_value("", "skip", "FILTER", "Skip")
        .single_value("Z", "", "FLAG", "Unstable");
  }

  ParsedArguments parse_ok(const Args& args) const {
    auto result = parse_arguments(set_, args);
    if (!result) {
      ADD_FAILURE() << "unexpected failure: " << result.error().message();
      // ADD_FAILURE records the problem without leaving the function, which still has to return
      // something. No option is mandatory, so an empty argument list parses.
      return parse_arguments(set_, Args{}).value();
    }
    return std::move(result).value();
  }

  OptionSet set_;
};

struct FailureCase {
  Args args;
  ParseFailure expected;
};

TEST_F(OptionParserTest, ReportsTheFirstFailure) {
  // Short clusters are read left to right: "-hxq" accepts h and stops at x. A value error names
  // the option as typed, "h" for "--h=yes", while a repetition names the long form if there is
  // one, "help" for "-h --help". In the last case the first "--color" takes "--list" as its value,
  // so the final "--color" has none left, and that is reported before any repetition.
  const FailureCase cases[] = {
      {{"--list="}, {Kind::value_not_allowed, "list"}},
      {{"--h=yes"}, {Kind::value_not_allowed, "h"}},
      {{"--color"}, {Kind::missing_value, "color"}},
      {{"-qZ"}, {Kind::missing_value, "Z"}},
      {{"-x"}, {Kind::unknown_option, "x"}},
      {{"-hxq"}, {Kind::unknown_option, "x"}},
      {{"--bogus=1"}, {Kind::unknown_option, "bogus"}},
      {{"--=1"}, {Kind::unknown_option, ""}},
      {{"-q", "--quiet"}, {Kind::repeated_option, "quiet"}},
      {{"--list", "--list"}, {Kind::repeated_option, "list"}},
      {{"-h", "--help"}, {Kind::repeated_option, "help"}},
      {{"-Z", "a", "-Zb"}, {Kind::repeated_option, "Z"}},
      // Repetition is only checked once every argument was read.
      {{"--list", "--list", "--bogus"}, {Kind::unknown_option, "bogus"}},
      // In set order, not argument order.
      {{"--list", "--list", "-h", "-h"}, {Kind::repeated_option, "help"}},
      // A failure ends the parse even when a later argument is fine.
      {{"--color", "--list", "--color"}, {Kind::missing_value, "color"}},
  };
  for (const auto& c : cases) {
    auto result = parse_arguments(set_, c.args);
    // Must be fatal, since error() is only meaningful for a failed parse.
    ASSERT_FALSE(result.ok()) << c.args.front();
    EXPECT_EQ(result.error(), c.expected) << c.args.front();
  }
}

TEST(ParseFailureMessage, NamesTheOptionWithoutDashes) {
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ((ParseFailure{Kind::unknown_option, "x"}.message()), "Unrecognized option: 'x'");
  EXPECT_EQ((ParseFailure{Kind::missing_value, "color"}.message()),
            "Argument to option 'color' missing");
  EXPECT_EQ((ParseFailure{Kind::value_not_allowed, "list"}.message()),
            "Option 'list' does not take an argument");
  EXPECT_EQ((ParseFailure{Kind::repeated_option, "help"}.message()),
            "Option 'help' given more than once");
}

TEST_F(OptionParserTest, FreeArgumentsMixWithOptionsAndFollowDoubleDash) {
  // A lone dash and an empty string are free arguments. The first "--" is consumed and ends option
  // parsing; everything after it is free, including the second "--" and "-h".
  const auto parsed = parse_ok({"-", "", "name", "--list", "--", "--quiet", "--", "-h"});
  EXPECT_EQ(parsed.free_arguments(), (Args{"-", "", "name", "--quiet", "--", "-h"}));
  EXPECT_TRUE(parsed.is_present("list"));
  EXPECT_FALSE(parsed.is_present("quiet"));
  EXPECT_FALSE(parsed.is_present("h"));
}

struct ValueCase {
  Args args;
  std::string option;
  // nullopt means the option was not given, while an empty string means it was given with an empty
  // value, as in "--color=".
  std::optional<std::string> value;
};

TEST_F(OptionParserTest, TakesValuesAttachedOrFromTheNextArgument) {
  // A long option splits at its first "=", so "a=b" survives whole. A short option takes the rest
  // of its cluster, so "-Zq" gives "q" without setting quiet and "-Z=" gives "=". With nothing
  // attached, the next argument is taken even if it looks like an option.
  const ValueCase cases[] = {
      {{"--color="}, "color", ""},
      {{"--color=a=b"}, "color", "a=b"},
      {{"--color", "--list"}, "color", "--list"},
      {{"--color", "-"}, "color", "-"},
      {{"-Zabc"}, "Z", "abc"},
      {{"-Z", "abc"}, "Z", "abc"},
      {{"--Z=abc"}, "Z", "abc"},
      {{"-qZ", "abc"}, "Z", "abc"},
      {{"-Zq"}, "Z", "q"},
      {{"-Z="}, "Z", "="},
      {{}, "color", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_ok(c.args);
    EXPECT_EQ(parsed.first_value(c.option), c.value) << (c.args.empty() ? "" : c.args.front());
  }
  // The consumed argument is the value, not an option or a free argument.
  const auto parsed = parse_ok({"--color", "--list"});
  EXPECT_FALSE(parsed.is_present("list"));
  EXPECT_TRUE(parsed.free_arguments().empty());
}

TEST_F(OptionParserTest, ShortClustersAndOneCharacterLongNames) {
  // Four spellings of the same two flags; a one-character name is accepted after two dashes as
  // well, and each flag answers to both its names.
  for (const Args& args : {Args{"-hq"}, Args{"-qh"}, Args{"--h", "--q"}, Args{"-h", "--quiet"}}) {
    const auto parsed = parse_ok(args);
    EXPECT_TRUE(parsed.is_present("h") && parsed.is_present("help")) << args.front();
    EXPECT_TRUE(parsed.is_present("q") && parsed.is_present("quiet")) << args.front();
  }
}

TEST_F(OptionParserTest, RepeatableOptionKeepsArgumentOrder) {
  // Each "--skip" takes exactly one value, so "x" stays free, and the duplicate "b" is kept
  // instead of merged.
  const auto parsed = parse_ok({"--skip", "b", "x", "--skip=a", "--skip", "b"});
  EXPECT_EQ(parsed.all_values("skip"), (Args{"b", "a", "b"}));
  EXPECT_EQ(parsed.first_value("skip"), "b");
  EXPECT_EQ(parsed.free_arguments(), (Args{"x"}));
  EXPECT_TRUE(parse_ok({}).all_values("skip").empty());
  EXPECT_TRUE(parse_ok({"--list"}).all_values("list").empty());  // a flag carries no value
}

TEST(OptionLookup, MainNamesComeBeforeAliases) {
  OptionSet set;
  // An option's main name is its long name, or the short one if it has no long name. Here "v" is
  // an alias of option 0 but the main name of option 1, so lookup gives 1 and "-v" sets only the
  // second.
  set.flag("v", "verbose", "Alias v").flag("v", "", "Main name v");
  EXPECT_EQ(set.index_of("v"), 1u);
  EXPECT_EQ(set.index_of("verbose"), 0u);
  EXPECT_EQ(set.index_of("other"), std::nullopt);

  const auto parsed = parse_arguments(set, Args{"-v"});
  ASSERT_TRUE(parsed.ok());
  EXPECT_FALSE(parsed->is_present("verbose"));
  EXPECT_TRUE(parsed->is_present("v"));
}

TEST(OptionLookup, NonAsciiShortNameIsOneCharacter) {
  OptionSet set;
  // The name is two bytes long but one character, so it meets the one-character rule for short
  // names, and the cluster below must be stepped through by character.
  set.flag("\xC3\xA9", "", "e acute").flag("a", "", "a");
  const auto parsed = parse_arguments(set, Args{"-a\xC3\xA9"});
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->is_present("\xC3\xA9"));
  // Shares its first byte, C3, with the declared name, so a comparison of single bytes could
  // confuse the two.
  const auto failure = parse_arguments(set, Args{"-\xC3\xB6"});
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().name, "\xC3\xB6");  // the whole character, never half of it
}

TEST_F(OptionParserTest, QueryingAnUndeclaredNameIsAProgrammingError) {
  const auto parsed = parse_ok({});
  // The pattern is a regular expression, and each dot stands for the quote character around the
  // name. The death happens in a child process, so the test itself goes on.
  EXPECT_DEATH((void)parsed.is_present("bogus"), "undeclared option .bogus.");
}

TEST(OptionDeclaration, MalformedNamesAreProgrammingErrors) {
  OptionSet set;
  // A short name has exactly one character and a long name at least two; without this, "--h" could
  // not stand for a short name unambiguously.
  EXPECT_DEATH(set.flag("", "", "no name"), "without a name");
  EXPECT_DEATH(set.flag("ab", "", "two-character short name"), "short name");
  EXPECT_DEATH(set.flag("", "a", "one-character long name"), "long name");
}

TEST(HelpLayout, RowsAndColumns) {
  OptionSet set;
  set.flag("", "include-ignored", "Run ignored and not ignored tests")
      .flag("h", "help", "Display this message")
      .single_value("", "logfile", "PATH", "Write logs to the specified file (deprecated)")
      .flag("", "no-capture", "don't capture stdout/stderr of each task, allow printing directly")
      .single_value("", "test-threads", "n_threads", "Number of threads")
      .single_value("Z", "", "unstable-options",
                    "Enable nightly-only flags:\n    unstable-options = Allow use of experimental "
                    "features")
      .flag("x", "", "Short only");
  // Descriptions start at column 24. "--logfile PATH" ends at 8 + 14 = 22 and is padded, whereas
  // "--include-ignored" ends at 25 and pushes its description to the next line. Because some
  // options have short names, those without one are indented by 8.
  EXPECT_EQ(help_layout("Usage: prog [OPTIONS]", set),
            "Usage: prog [OPTIONS]\n"
            "\n"
            "Options:\n"
            "        --include-ignored \n"
            "                        Run ignored and not ignored tests\n"
            "    -h, --help          Display this message\n"
            "        --logfile PATH  Write logs to the specified file (deprecated)\n"
            "        --no-capture    don't capture stdout/stderr of each task, allow\n"
            "                        printing directly\n"
            "        --test-threads n_threads\n"
            "                        Number of threads\n"
            "    -Z unstable-options Enable nightly-only flags:\n"
            "                        unstable-options = Allow use of experimental features\n"
            "    -x                  Short only\n");
}

TEST(HelpLayout, NoShortNameColumnWhenNoOptionHasOne) {
  OptionSet set;
  set.flag("", "list", "List").single_value("", "color", "WHEN", "Colour");
  // With no short names in the set, the indent shrinks from 8 to 4, but descriptions still start
  // at column 24.
  EXPECT_EQ(help_layout("Brief", set),
            "Brief\n\nOptions:\n"
            "    --list              List\n"
            "    --color WHEN        Colour\n");
}

TEST(HelpLayout, WrapsDescriptionsAndDropsBlankLines) {
  // Longer than the 54 characters available to a description line: such a word gets a line of its
  // own and is not cut.
  const std::string long_word(60, 'w');
  // 49 + 1 + 4 = 54 characters, so it still fits, and the " c" added below is the first text that
  // must wrap.
  const std::string exactly_54 = std::string(49, 'a') + " bbbb";  // fills the line exactly
  OptionSet set;
  set.flag("", "paragraphs",
           "  First paragraph.\r\n"
           "\n"
           "   \n"
           "\t  Second   paragraph,\tspaced.\r\n"
           "\n")
      .flag("", "long-word", "short " + long_word + " tail")
      .flag("", "exact-width", exactly_54 + " c")
      .flag("", "empty", "");
  const std::string indent(24, ' ');
  std::string expected =
      "Brief\n\nOptions:\n"
      "    --paragraphs        First paragraph.\n";
  expected += indent + "Second paragraph, spaced.\n";
  expected += "    --long-word         short\n";
  expected += indent + long_word + "\n";
  expected += indent + "tail\n";
  expected += "    --exact-width       " + exactly_54 + "\n";
  expected += indent + "c\n";
  // An empty description still leaves the padding up to column 24.
  expected += "    --empty             \n";
  EXPECT_EQ(help_layout("Brief", set), expected);
}

}  // namespace
}  // namespace runner
