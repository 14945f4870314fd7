/*
 * Checks how terminals turn writes, colour changes and resets into output, using fakes that append
 * calls to one shared log. One group of tests expands capability strings from a terminal
 * description, another sets console attribute words; the rig structs wire each terminal to its
 * fakes, and the tests compare the log, where order matters. The remaining tests cover plain
 * functions: removing padding, converting colour numbers to console bits and back, and recognising
 * terminal emulators by pipe name.
 */
#include "runner/terminal/terminal.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"

#include <memory>
#include <vector>

#include "runner/base/io_error.hpp"
#include "runner/terminal/capability_terminal.hpp"
#include "runner/terminal/console_attribute_terminal.hpp"
#include "runner/terminal/padding.hpp"
#include "runner/terminal/terminal_errors.hpp"

namespace runner {
namespace {

using testing_support::is_ok;

using Log = std::vector<std::string>;

// Records what a terminal writes, flushes and sets, in order, into one log.
class RecordingOutput final : public TerminalOutput {
 public:
  // A non-empty fail_with makes write and flush fail with that error. The call is logged first
  // either way, so the log shows attempts, not successes.
  RecordingOutput(std::shared_ptr<Log> log, std::error_code fail_with = {})
      : log_(std::move(log)), fail_with_(fail_with) {}
  IoResult<void> write(std::string_view bytes) override {
    log_->push_back("write " + std::string(bytes));
    return fail_with_ ? IoResult<void>(fail_with_) : IoResult<void>();
  }
  IoResult<void> flush() override {
    log_->push_back("flush");
    return fail_with_ ? IoResult<void>(fail_with_) : IoResult<void>();
  }

 private:
  std::shared_ptr<Log> log_;
  std::error_code fail_with_;
};

// Read returns the attributes given at construction, even after set, and is not logged. Set can
// share its log with RecordingOutput, which lets a test see that a flush came before an attribute
// change.
class RecordingConsole final : public ConsoleAttributes {
 public:
  RecordingConsole(std::shared_ptr<Log> log, std::optional<std::uint16_t> attributes)
      : log_(std::move(log)), attributes_(attributes) {}
  std::optional<std::uint16_t> read() override { return attributes_; }
  void set(std::uint16_t attributes) override {
    log_->push_back("attributes " + std::to_string(attributes));
  }

 private:
  std::shared_ptr<Log> log_;
  std::optional<std::uint16_t> attributes_;
};

// The brackets tell the strings apart: setaf with 2 expands to <2>, setab with 2 to [2]. A log
// entry thus shows both the capability used and the number passed.
TerminalDescription colour_description(std::uint32_t colours) {
  TerminalDescription d;
  d.names = {"test"};
  d.numbers = {{"colors", colours}};
  d.strings = {{"setaf", "<%p1%d>"}, {"setab", "[%p1%d]"}, {"sgr0", "{sgr0}"}};
  return d;
}

// The log is declared before the terminal because members are initialised in declaration order and
// the terminal's output takes a copy of the log pointer.
struct CapabilityRig {
  explicit CapabilityRig(TerminalDescription description, std::error_code fail_with = {})
      : log(std::make_shared<Log>()),
        terminal(std::move(description), std::make_unique<RecordingOutput>(log, fail_with)) {}
  std::shared_ptr<Log> log;
  CapabilityTerminal terminal;
};

TEST(CapabilityTerminal, ColourCountNeedsBothColourStrings) {
  TerminalDescription no_setab = colour_description(8);
  no_setab.strings.erase("setab");
  TerminalDescription no_colors = colour_description(8);
  no_colors.numbers.clear();
  EXPECT_EQ(capability_colour_count(colour_description(8)), 8u);
  EXPECT_EQ(capability_colour_count(colour_description(16777216)), 16777216u);
  EXPECT_EQ(capability_colour_count(no_setab), 0u);
  EXPECT_EQ(capability_colour_count(no_colors), 0u);
}

TEST(CapabilityTerminal, SetForegroundUsesTheNormalFormOfBrightColoursItCannotShow) {
  struct Case {
    std::uint32_t colours;
    std::uint8_t colour;
    bool applied;
    Log log;
  };
  // With 8 colours, bright numbers lose 8: 10 becomes 2 and 15 becomes 7. With 16 colours, 10 fits
  // and is kept. Number 16 is past the bright range, so it is refused, and with 0 colours even 9
  // reduced to 1 does not fit. Refusal is a false result with an empty log, not an error.
  const Case cases[] = {
      {8, 2, true, {"write <2>"}},
      {8, 10, true, {"write <2>"}},
      {8, 15, true, {"write <7>"}},
      {16, 10, true, {"write <10>"}},
      {256, 10, true, {"write <10>"}},
      {256, 200, true, {"write <200>"}},
      {8, 16, false, {}},
      {8, 200, false, {}},
      {0, 1, false, {}},
      {0, 9, false, {}},
  };
  for (const auto& c : cases) {
    CapabilityRig rig(colour_description(c.colours));
    auto applied = rig.terminal.set_foreground(c.colour);
    ASSERT_TRUE(is_ok(applied));
    EXPECT_EQ(*applied, c.applied) << c.colours << " " << int{c.colour};
    EXPECT_EQ(*rig.log, c.log) << c.colours << " " << int{c.colour};
  }
}

TEST(CapabilityTerminal, WithoutSetabNoColourButResetStillWorks) {
  TerminalDescription d = colour_description(8);
  d.strings.erase("setab");
  CapabilityRig rig(d);
  EXPECT_FALSE(*rig.terminal.set_foreground(2));
  EXPECT_TRUE(*rig.terminal.reset());
  EXPECT_EQ(*rig.log, Log{"write {sgr0}"});
}

TEST(CapabilityTerminal, ResetTakesSgr0ThenSgrThenOp) {
  struct Case {
    std::map<std::string, std::string, std::less<>> strings;
    bool reset;
    Log log;
  };
  // The first string present in the order sgr0, sgr, op is used. In the sgr row, %?%p1%t!%; would
  // print ! for a non-zero first parameter and %p9%d prints the ninth, so B0 shows both to be 0.
  const Case cases[] = {
      {{{"sgr0", "A"}, {"sgr", "B"}, {"op", "C"}}, true, {"write A"}},
      {{{"sgr", "B%?%p1%t!%;%p9%d"}, {"op", "C"}}, true, {"write B0"}},  // no parameters: all 0
      {{{"op", "C"}}, true, {"write C"}},
      {{{"setaf", "x"}}, false, {}},
  };
  for (const auto& c : cases) {
    TerminalDescription d;
    d.strings = c.strings;
    CapabilityRig rig(d);
    auto reset = rig.terminal.reset();
    ASSERT_TRUE(is_ok(reset));
    EXPECT_EQ(*reset, c.reset);
    EXPECT_EQ(*rig.log, c.log);
  }
}

TEST(CapabilityTerminal, ExpansionFailureIsAnInvalidDataErrorAndWritesNothing) {
  TerminalDescription d = colour_description(8);
  // With colour 1 this pushes 1 and 0 and then divides, which cannot be expanded. The sgr0 string
  // below tries to print from an empty stack.
  d.strings["setaf"] = "%p1%{0}%/";
  d.strings["sgr0"] = "%d";
  CapabilityRig rig(d);
  auto set = rig.terminal.set_foreground(1);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().category(), invalid_data_category());
  EXPECT_EQ(error_kind_name(set.error()), "invalid data");
  auto reset = rig.terminal.reset();
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(error_debug_form(reset.error()),
            "Custom { kind: invalid data, error: \"stack is empty\" }");
  EXPECT_TRUE(rig.log->empty());
}

TEST(CapabilityTerminal, OutputErrorsArePassedOnUnchanged) {
  const std::error_code broken_pipe = std::make_error_code(std::errc::broken_pipe);
  CapabilityRig rig(colour_description(8), broken_pipe);
  EXPECT_EQ(rig.terminal.write("text\n").error(), broken_pipe);
  EXPECT_EQ(rig.terminal.flush().error(), broken_pipe);
  EXPECT_EQ(rig.terminal.set_foreground(1).error(), broken_pipe);
  EXPECT_EQ(rig.terminal.reset().error(), broken_pipe);
}

TEST(CapabilityTerminal, BuiltInMinttyDescriptionWritesAnsiSequences) {
  CapabilityRig rig(builtin_mintty_description());
  EXPECT_EQ(rig.terminal.colour_count(), 8u);
  ASSERT_TRUE(*rig.terminal.write("ok"));
  EXPECT_TRUE(*rig.terminal.set_foreground(2));
  EXPECT_TRUE(*rig.terminal.reset());
  EXPECT_EQ(*rig.log, (Log{"write ok", "write \x1b[32m", "write \x1b[0m"}));
}

// vt100's own strings: padding after sgr0, and a made-up setaf with padding of each kind.
TEST(CapabilityTerminal, PaddingIsLeftOutOfWhatIsWritten) {
  TerminalDescription d = colour_description(8);
  d.strings["sgr0"] = "\x1b[m\x0f$<2>";
  // Colour 2 expands to 32 with the padding still attached, so the padding has to be dropped from
  // the result before it is written.
  d.strings["setaf"] = "\x1b[3%p1%dm$<5*/>";
  CapabilityRig rig(d);
  ASSERT_TRUE(*rig.terminal.set_foreground(2));
  ASSERT_TRUE(*rig.terminal.write("ok $<2>"));  // text is not a capability: written as it is
  ASSERT_TRUE(*rig.terminal.reset());
  EXPECT_EQ(*rig.log, (Log{"write \x1b[32m", "write ok $<2>", "write \x1b[m\x0f"}));
}

// What ncurses' tput writes for each form (checked against it by the terminfo_peer comparison).
TEST(Padding, DroppedAsNcursesReadsIt) {
  // Rows where both fields are equal hold text that only resembles padding: a number is needed, so
  // $<> and $<*> stay. The NUL row passes its length of 7, since a string_view built from a plain
  // literal would stop at the NUL.
  const struct {
    std::string_view bytes;
    std::string_view written;
  } cases[] = {
      {"A$<2>B", "AB"},
      {"A$<.5>B", "AB"},
      {"A$<1.25*>B", "AB"},
      {"A$<2*/>B", "AB"},
      {"A$<2>", "A"},
      {"A$<5x>B", "A>B"},  // the byte after the number ends the padding, whatever it is
      {"A$<abc>B", "A$<abc>B"},
      {"A$<>B", "A$<>B"},
      {"A$<*>B", "A$<*>B"},
      {"A$<3", "A$<3"},  // no ">" after it
      {"A$$<2>B", "A$$<2>B"},
      {"A$B", "A$B"},
      {"A$", "A$"},
      {std::string_view("A$<2\0>B", 7), std::string_view("A$<2\0>B", 7)},  // ">" after a NUL
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drop_padding(c.bytes), c.written) << c.bytes;
  }
}

TEST(ConsoleColours, BitsSwapBlueAndRedAndAddIntensity) {
  // Indexed by colour number, where bit 0 is red and bit 2 is blue; the console has them the other
  // way round. Bit 3, intensity, keeps its place: 1 becomes 4 and 9 becomes 12.
  const std::uint8_t bits[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (std::uint8_t colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(console_colour_bits(colour), bits[colour]) << int{colour};
    EXPECT_EQ(colour_of_console_bits(bits[colour]), colour) << int{colour};
  }
  EXPECT_EQ(console_colour_bits(255), 15);  // only numbers up to 15 are meaningful
  EXPECT_EQ(console_attribute_word({2, 0}), 0x02);
  // The foreground takes the low four bits and the background the next four: 1 maps to 4 and 4
  // maps to 1, giving 0x14.
  EXPECT_EQ(console_attribute_word({1, 4}), 0x14);
  EXPECT_EQ(console_attribute_word({9, 15}), 0xFC);
}

TEST(ConsoleColours, DefaultsComeFromTheAttributeWordOrAreWhiteOnBlack) {
  EXPECT_EQ(console_default_colours(std::nullopt), (ConsoleColours{7, 0}));
  EXPECT_EQ(console_default_colours(0x07), (ConsoleColours{7, 0}));
  EXPECT_EQ(console_default_colours(0x17), (ConsoleColours{7, 4}));    // white on blue
  // The low digit C is 12, which maps to colour 9; the high digit 8 stays 8.
  EXPECT_EQ(console_default_colours(0x8C), (ConsoleColours{9, 8}));    // intensity bits 3 and 7
  EXPECT_EQ(console_default_colours(0xFF17), (ConsoleColours{7, 4}));  // higher bits ignored
}

struct ConsoleRig {
  explicit ConsoleRig(std::optional<std::uint16_t> attributes, std::error_code fail_with = {})
      : log(std::make_shared<Log>()),
        terminal(std::make_unique<RecordingOutput>(log, fail_with),
                 std::make_unique<RecordingConsole>(log, attributes)) {}
  std::shared_ptr<Log> log;
  ConsoleAttributeTerminal terminal;
};

// Text written before a colour change may still be buffered, so it has to be flushed while the old
// attributes are in force. The new word joins green, 2, to the background read at the start, 0x10,
// giving 0x12 or 18.
TEST(ConsoleAttributeTerminal, FlushesBeforeChangingAttributesAndKeepsTheBackground) {
  ConsoleRig rig(0x17);  // white on blue
  ASSERT_TRUE(is_ok(rig.terminal.write("before ")));
  EXPECT_TRUE(*rig.terminal.set_foreground(2));
  ASSERT_TRUE(is_ok(rig.terminal.write("green")));
  EXPECT_TRUE(*rig.terminal.reset());
  EXPECT_EQ(*rig.log, (Log{"write before ", "flush", "attributes 18",   // 0x12: green on blue
                           "write green", "flush", "attributes 23"}));  // 0x17 as read
}

TEST(ConsoleAttributeTerminal, WithoutAConsoleGreenIsWordTwoAndResetIsWhiteOnBlack) {
  ConsoleRig rig(std::nullopt);
  EXPECT_EQ(rig.terminal.defaults(), (ConsoleColours{7, 0}));
  EXPECT_TRUE(*rig.terminal.set_foreground(2));
  EXPECT_TRUE(*rig.terminal.reset());
  EXPECT_EQ(*rig.log, (Log{"flush", "attributes 2", "flush", "attributes 7"}));
}

TEST(ConsoleAttributeTerminal, FlushErrorsDuringApplyAreIgnored) {
  ConsoleRig rig(std::nullopt, std::make_error_code(std::errc::broken_pipe));
  auto set = rig.terminal.set_foreground(1);
  ASSERT_TRUE(is_ok(set));
  EXPECT_TRUE(*set);
  // The flush before it failed, yet the colour was applied: red maps to 4, over a black
  // background.
  EXPECT_EQ(rig.log->back(), "attributes 4");
  EXPECT_FALSE(rig.terminal.write("x").ok());  // but write errors are returned
}

TEST(TerminalPipeName, EmulatorPipesOnly) {
  // The prefix has 6 units and the suffix 4, so 250 letters make 260, the greatest length
  // accepted.
  const std::u16string long_name = u"\\msys-" + std::u16string(250, u'a') + u"-pty";  // 260
  struct Case {
    std::u16string name;
    bool terminal;
  };
  // To match, the last component must start with msys- or cygwin-, in lower case, and have -pty
  // after it. In the first surrogate row the replacement character falls inside the name and does
  // not matter; in the second it stands before msys and spoils the prefix.
  const Case cases[] = {
      {u"\\Device\\NamedPipe\\msys-1888ae32e00d56aa-pty0-to-master", true},
      {u"\\cygwin-1888ae32e00d56aa-pty3-from-master", true},
      {u"msys-x-pty", true},  // no backslash: the whole name
      {u"\\msys-1888ae32e00d56aa-pipe", false},
      {u"\\other-msys-pty0", false},
      {u"\\msys-pty\\x", false},  // only the last component counts
      {u"\\MSYS-x-pty", false},
      {std::u16string(u"\\msys-\xD800-pty"), true},  // unpaired surrogate as U+FFFD
      {std::u16string(u"\\\xDC00msys-x-pty"), false},
      {long_name, true},
      {long_name + u"0", false},  // longer than 260 units
  };
  ASSERT_EQ(long_name.size(), 260u);
  for (const auto& c : cases) {
    EXPECT_EQ(is_terminal_pipe_name(c.name), c.terminal) << c.name.size();
  }
}

}  // namespace
}  // namespace runner
