// What needs a real console: the console check and the text attributes that colour the console
// report. Each case skips itself when standard output is no console; .ci/windows runs this
// executable under Wine inside a pseudo-terminal, where Wine gives it one.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runner/platform/platform.hpp"
#include "runner/terminal/console_attribute_terminal.hpp"
#include "runner/terminal/terminal.hpp"

namespace runner::platform {
namespace {

// The attribute word as the console itself reports it, read without the platform layer.
std::optional<WORD> console_word() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return std::nullopt;
  }
  return info.wAttributes;
}

class WindowsConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stdout_is_console()) {
      GTEST_SKIP() << "standard output is no console";
    }
    saved_ = console_word();
  }
  void TearDown() override {
    if (saved_) {
      ::SetConsoleTextAttribute(::GetStdHandle(STD_OUTPUT_HANDLE), *saved_);
    }
  }

  std::optional<WORD> saved_;
};

TEST_F(WindowsConsole, ConsoleIsATerminalAndNoPipe) {
  EXPECT_TRUE(stdout_is_terminal());
  EXPECT_EQ(stdout_pipe_name(), std::nullopt);
}

TEST_F(WindowsConsole, AttributeWordIsSetAndReadBack) {
  ASSERT_TRUE(saved_.has_value());
  EXPECT_EQ(console_text_attributes(), saved_);
  // Foreground and background bits, with and without intensity.
  for (const int value : {0x07, 0x02, 0x0A, 0x1E, 0x4F, 0x70}) {
    const auto word = static_cast<std::uint16_t>(value);
    set_console_text_attributes(word);
    EXPECT_EQ(console_word(), word) << word;
    EXPECT_EQ(console_text_attributes(), word) << word;
  }
}

// Text reaches the console as the characters it encodes, whatever the console's code page.
TEST_F(WindowsConsole, Utf8TextShowsAsItsCharacters) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(write_all(Fd::out, "\n").ok());
  CONSOLE_SCREEN_BUFFER_INFO before;
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(out, &before));
  const std::wstring expected = L"caf\u00e9 \u03a9 \u00f1";
  ASSERT_TRUE(write_all(Fd::out, "caf\xC3\xA9 \xCE\xA9 \xC3\xB1").ok());
  std::wstring shown(expected.size(), L'\0');
  DWORD read = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(out, shown.data(), static_cast<DWORD>(shown.size()),
                                            before.dwCursorPosition, &read));
  ASSERT_TRUE(write_all(Fd::out, "\n").ok());
  shown.resize(read);
  EXPECT_EQ(shown, expected);
}

// What one cell of the console holds: its character and its attribute word.
struct Cell {
  wchar_t character = 0;
  WORD attributes = 0;
};

Cell cell_at(COORD position) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  Cell cell;
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(out, &cell.character, 1, position, &read);
  ::ReadConsoleOutputAttribute(out, &cell.attributes, 1, position, &read);
  return cell;
}

COORD cursor() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info);
  return info.dwCursorPosition;
}

// Bright yellow on blue as the console's starting attributes, so that the background is not zero
// and a lost background or intensity bit shows.
constexpr WORD kStartWord = 0x1E;

// The report's colours as the console's attribute word: the foreground's console bits with the
// background kept as it was, and the starting word back on reset.
TEST_F(WindowsConsole, AttributeTerminalSetsTheTablesWordAndResetsToTheDefaults) {
  set_console_text_attributes(kStartWord);
  ConsoleAttributeTerminal terminal;
  EXPECT_EQ(terminal.defaults(), (ConsoleColours{11, 4}));  // bright yellow on blue

  struct Case {
    std::uint8_t colour;
    WORD word;
  };
  const Case cases[] = {
      {colour::red, 0x14},        {colour::green, 0x12},         {colour::yellow, 0x16},
      {colour::cyan, 0x13},       {0 /* black */, 0x10},         {4 /* blue */, 0x11},
      {5 /* magenta */, 0x15},    {7 /* white */, 0x17},         {10 /* bright green */, 0x1A},
      {9 /* bright red */, 0x1C}, {15 /* bright white */, 0x1F},
  };
  for (const Case& c : cases) {
    const auto applied = terminal.set_foreground(c.colour);
    ASSERT_TRUE(applied.ok());
    EXPECT_TRUE(*applied);
    EXPECT_EQ(console_word(), c.word) << "colour " << int(c.colour);
  }
  const auto reset = terminal.reset();
  ASSERT_TRUE(reset.ok());
  EXPECT_TRUE(*reset);
  EXPECT_EQ(console_word(), kStartWord);
}

// Text written before a colour change keeps the attributes it was written with, although
// standard output holds it back until a line feed or a flush.
TEST_F(WindowsConsole, AttributeTerminalFlushesBeforeItChangesTheAttributes) {
  set_console_text_attributes(kStartWord);
  ConsoleAttributeTerminal terminal;
  ASSERT_TRUE(terminal.write("\n").ok());
  ASSERT_TRUE(terminal.flush().ok());
  const COORD start = cursor();
  ASSERT_TRUE(terminal.write("a").ok());
  ASSERT_TRUE(terminal.set_foreground(colour::green).ok());
  ASSERT_TRUE(terminal.write("b").ok());
  ASSERT_TRUE(terminal.reset().ok());
  ASSERT_TRUE(terminal.write("c\n").ok());
  ASSERT_TRUE(terminal.flush().ok());

  const Cell a = cell_at(start);
  const Cell b = cell_at({static_cast<SHORT>(start.X + 1), start.Y});
  const Cell c = cell_at({static_cast<SHORT>(start.X + 2), start.Y});
  EXPECT_EQ(a.character, L'a');
  EXPECT_EQ(a.attributes & 0xFF, kStartWord);
  EXPECT_EQ(b.character, L'b');
  EXPECT_EQ(b.attributes & 0xFF, 0x12);
  EXPECT_EQ(c.character, L'c');
  EXPECT_EQ(c.attributes & 0xFF, kStartWord);
}

}  // namespace
}  // namespace runner::platform
