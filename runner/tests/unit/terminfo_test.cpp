/*
 * Checks the reading of compiled terminfo data and the search for the file that holds it.
 * CompiledEntry builds the binary form section by section, so tests can compare a good entry with
 * its expected description and then damage chosen bytes. The file tests store such entries in a
 * temporary directory and go through the path reader, the locator and the full lookup, which takes
 * its settings from a made-up environment. Directory order and name rules are tested without
 * files.
 */
#include "runner/terminal/terminfo.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"

#include "test_env.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "runner/platform/platform.hpp"
#include "runner/terminal/terminfo_names.hpp"
#include "runner/terminal/terminfo_search.hpp"

namespace runner {
namespace {

using testing_support::is_ok;

// Gives a name's position in its table, which is also its slot in the compiled form. An unknown
// name gives N, and the setters would then fill a slot that no name stands for, so callers must
// pass known names.
template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// A compiled description assembled section by section, so that tests can also break it.
struct CompiledEntry {
  // 0x011A marks the layout with 16-bit numbers, 0x021E the one with 32-bit numbers.
  std::uint16_t magic = 0x011A;
  std::string names = "xt|xterm-test|Test terminal";
  std::vector<std::int8_t> booleans;
  std::vector<std::int32_t> numbers;
  std::vector<std::int32_t> string_offsets;
  std::string string_table;
  std::string trailer;  // what follows the string table, such as a user-defined section

  // Slots skipped on the way to this one are filled with 0, which reads as absent. The setters for
  // numbers and offsets use -1 instead, because 0 is a real value there.
  void set_boolean(std::string_view name, std::int8_t value) {
    const std::size_t i = index_of(terminfo_names::booleans, name);
    booleans.resize(std::max(booleans.size(), i + 1), 0);
    booleans[i] = value;
  }
  void set_number(std::string_view name, std::int32_t value) {
    const std::size_t i = index_of(terminfo_names::numbers, name);
    numbers.resize(std::max(numbers.size(), i + 1), -1);
    numbers[i] = value;
  }
  // Takes a raw index and offset, so a test can mark a string as cancelled with -2, point past the
  // table or use a slot beyond the known names.
  void set_string_offset(std::size_t i, std::int32_t offset) {
    string_offsets.resize(std::max(string_offsets.size(), i + 1), -1);
    string_offsets[i] = offset;
  }
  // The offset is the table size before the value is added. In sample_entry, bel gets offset 0 and
  // takes 2 bytes with its NUL, so setaf starts at 2.
  void add_string(std::string_view name, std::string_view value) {
    set_string_offset(index_of(terminfo_names::strings, name),
                      static_cast<std::int32_t>(string_table.size()));
    string_table.append(value);
    string_table += '\0';
  }

  // Writes the header, names, booleans, numbers, string offsets, string table and trailer in that
  // order. The header is six 16-bit fields, 12 bytes, low byte first. Sizes and counts come from
  // the members, so they agree with the data until a test patches the result.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    auto put16 = [&out](std::int32_t v) {
      out.push_back(static_cast<std::uint8_t>(v & 0xFF));
      out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    };
    for (const std::int32_t field :
         {std::int32_t{magic}, static_cast<std::int32_t>(names.size() + 1),
          static_cast<std::int32_t>(booleans.size()), static_cast<std::int32_t>(numbers.size()),
          static_cast<std::int32_t>(string_offsets.size()),
          static_cast<std::int32_t>(string_table.size())}) {
      put16(field);
    }
    out.insert(out.end(), names.begin(), names.end());
    out.push_back(0);
    for (const std::int8_t b : booleans) {
      out.push_back(static_cast<std::uint8_t>(b));
    }
    // Numbers must begin at an even offset, so a filler byte is added when the booleans end at an
    // odd one. No header field mentions it; the reader has to work it out from the sizes.
    if (out.size() % 2 != 0) {
      out.push_back(0);
    }
    for (const std::int32_t n : numbers) {
      put16(n);
      // The low half is already out and the upper half follows. The shift keeps the sign, so -1
      // becomes four 0xFF bytes and still means absent.
      if (magic == 0x021E) {
        put16(n >> 16);
      }
    }
    for (const std::int32_t offset : string_offsets) {
      put16(offset);
    }
    out.insert(out.end(), string_table.begin(), string_table.end());
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
  }
};

// Mixes present capabilities with ones that must be dropped: bw is 0, it is -1, and xsb, lines and
// cr hold -2, the mark of a cancelled one. What remains is listed in sample_description, so the
// two must be changed together.
CompiledEntry sample_entry() {
  CompiledEntry entry;
  entry.set_boolean("bw", 0);
  entry.set_boolean("am", 1);
  entry.set_boolean("xsb", -2);  // cancelled
  entry.set_boolean("xenl", 1);
  entry.set_number("cols", 80);
  entry.set_number("it", -1);
  entry.set_number("lines", -2);
  entry.set_number("colors", 8);
  entry.add_string("bel", "\a");
  entry.add_string("setaf", "\x1b[3%p1%dm");
  entry.set_string_offset(index_of(terminfo_names::strings, "cr"), -2);
  return entry;
}

TerminalDescription sample_description() {
  TerminalDescription d;
  d.names = {"xt", "xterm-test", "Test terminal"};
  d.booleans = {{"am", true}, {"xenl", true}};
  d.numbers = {{"cols", 80}, {"colors", 8}};
  d.strings = {{"bel", "\a"}, {"setaf", "\x1b[3%p1%dm"}};
  return d;
}

IoResult<TerminalDescription> read_bytes(const std::vector<std::uint8_t>& bytes) {
  return read_terminal_description(std::span<const std::uint8_t>(bytes));
}

std::string message_of(const std::error_code& error) {
  return error.message();
}

TEST(ReadTerminalDescription, StoresPresentCapabilitiesUnderTheirNames) {
  auto read = read_bytes(sample_entry().bytes());
  ASSERT_TRUE(is_ok(read)) << read.error().message();
  EXPECT_EQ(*read, sample_description());
}

TEST(ReadTerminalDescription, BothNumberLayoutsWithAndWithoutTheAlignmentByte) {
  for (const std::uint16_t magic : {std::uint16_t{0x011A}, std::uint16_t{0x021E}}) {
    // The two names differ in length by one byte, so exactly one of them makes bytes() insert the
    // filler.
    for (const char* names : {"ab", "abc"}) {  // names plus booleans end at an odd / even offset
      CompiledEntry entry = sample_entry();
      entry.magic = magic;
      entry.names = names;
      if (magic == 0x021E) {
        // Needs more than 16 bits, so it reads back right only if the upper half is used as well.
        entry.set_number("colors", 16777216);
      }
      auto read = read_bytes(entry.bytes());
      ASSERT_TRUE(is_ok(read)) << magic << " " << names;
      TerminalDescription expected = sample_description();
      expected.names = {names};
      expected.numbers["colors"] = magic == 0x021E ? 16777216 : 8;
      EXPECT_EQ(*read, expected) << magic << " " << names;
    }
  }
}

TEST(ReadTerminalDescription, SkipsValuesBeyondTheKnownCapabilitiesAndWhatFollows) {
  CompiledEntry entry;
  // More values than there are boolean names. The numbers below equal their own index, so OTkn
  // reading 38 shows that values are matched to names by position.
  entry.booleans.assign(50, 1);
  for (std::int32_t i = 0; i < 45; ++i) {
    entry.numbers.push_back(i);
  }
  entry.add_string("box1", "last known");
  // This string is well formed and terminated; it is left out only because its slot has no name.
  entry.set_string_offset(419, static_cast<std::int32_t>(entry.string_table.size()));
  entry.string_table += std::string("unknown") + '\0';
  // A user-defined section: its header, values and names are not read.
  entry.trailer = std::string("\0\x02\0\x01\0\x01\0\x03\0\x20\0", 11) + std::string(40, '\xff');

  auto read = read_bytes(entry.bytes());
  ASSERT_TRUE(is_ok(read)) << read.error().message();
  EXPECT_EQ(read->booleans.size(), terminfo_names::booleans.size());
  EXPECT_EQ(read->numbers.size(), terminfo_names::numbers.size());
  EXPECT_EQ(read->numbers.at("OTkn"), 38u);
  EXPECT_EQ(read->strings,
            (std::map<std::string, std::string, std::less<>>{{"box1", "last known"}}));
}

struct MalformedCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  const char* message;
};

TEST(ReadTerminalDescription, MalformedDataIsAReadFailure) {
  // Overwrites bytes in place and leaves the length alone. The header fields start at 0 for the
  // magic, 2 for the names size, 4, 6 and 8 for the boolean, number and string counts, and 10 for
  // the table size.
  auto patched = [](std::size_t at, std::vector<std::uint8_t> with) {
    auto bytes = sample_entry().bytes();
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  CompiledEntry outside = sample_entry();
  outside.set_string_offset(0, static_cast<std::int32_t>(outside.string_table.size()));
  CompiledEntry unterminated = sample_entry();
  // An empty string adds just its NUL, so replacing the last byte leaves a string that reaches the
  // end of the table with no terminator.
  unterminated.add_string("cbt", "");
  unterminated.string_table.back() = 'x';
  CompiledEntry huge = sample_entry();
  // The content of the trailer is not read, but it counts towards the size limit.
  huge.trailer.assign(max_terminal_description_size, 'x');

  // The patches are low byte first: 0x00, 0x80 is 0x8000, or -32768 as a signed value, while 0xFF,
  // 0x7F is 32767, a valid count whose numbers would need 65534 bytes. The names row replaces the
  // NUL that follows the 12-byte header and the names.
  const MalformedCase cases[] = {
      {"other magic", patched(0, {0x1B, 0x01}),
       "not a compiled terminfo description (unknown magic number)"},
      {"byte-swapped magic", patched(0, {0x01, 0x1A}),
       "not a compiled terminfo description (unknown magic number)"},
      {"empty", {}, "terminfo description is truncated"},
      {"header cut", {0x1A, 0x01, 0, 0}, "terminfo description is truncated"},
      {"negative names size", patched(2, {0xFF, 0xFF}),
       "terminfo header holds a negative size or count"},
      {"negative string count", patched(8, {0x00, 0x80}),
       "terminfo header holds a negative size or count"},
      {"counts beyond the data", patched(6, {0xFF, 0x7F}), "terminfo description is truncated"},
      {"names without NUL", patched(12 + sample_entry().names.size(), {'!'}),
       "terminfo names are not terminated"},
      {"offset past the table", outside.bytes(), "terminfo string lies outside the string table"},
      {"string without NUL", unterminated.bytes(), "terminfo string lies outside the string table"},
      {"oversized", huge.bytes(), "terminfo description is larger than 32768 bytes"},
  };
  for (const auto& c : cases) {
    auto read = read_bytes(c.bytes);
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(message_of(read.error()), c.message) << c.what;
  }
}

TEST(ReadTerminalDescription, EveryTruncationFails) {
  const auto bytes = sample_entry().bytes();
  // The sample has no trailer, so its last byte belongs to the string table and even a cut of one
  // byte removes declared data.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const std::vector<std::uint8_t> cut(bytes.begin(),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(read_bytes(cut).ok()) << length;
  }
}

// A directory of its own under the system temporary directory, removed at the end.
class TerminfoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = platform::temp_dir() + "/dorvane_terminfo_test_" + std::to_string(random());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    // Passing an error_code keeps remove_all from throwing, so a failed removal does not fail the
    // test.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string write(const std::string& relative, const std::vector<std::uint8_t>& bytes) {
    const std::string path = root_ + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto file = platform::open_file(path, platform::OpenMode::truncate_create);
    EXPECT_TRUE(is_ok(file));
    EXPECT_TRUE(is_ok((*file)->write_all(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))));
    return path;
  }

  std::string root_;
};

TEST_F(TerminfoFiles, ReadsAFileInPiecesOfTheBuffer) {
  CompiledEntry entry = sample_entry();
  entry.add_string("is2", std::string(20000, 'i'));  // spans three 8192-byte reads
  const auto bytes = entry.bytes();
  auto read = read_terminal_description(write("x/xt", bytes));
  ASSERT_TRUE(is_ok(read)) << read.error().message();
  // Parsing the same bytes from memory gives the reference, so a piece lost or repeated between
  // reads would show.
  EXPECT_EQ(*read, *read_bytes(bytes));
  EXPECT_EQ(read->strings.at("is2").size(), 20000u);
}

TEST_F(TerminfoFiles, FileFailuresKeepTheOperatingSystemError) {
  auto missing = read_terminal_description(root_ + "/x/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  auto directory = read_terminal_description(root_);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(), "terminfo path is not a regular file");

  // Its first two bytes are no known magic number either, yet the size is what gets reported.
  auto huge = read_terminal_description(write("h/huge", std::vector<std::uint8_t>(100000, 0x1A)));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "terminfo description is larger than 32768 bytes");
}

using test_support::env_of;

TEST(TerminfoSearchDirs, TerminfoFirstThenTheListOrTheDefaults) {
  const std::vector<std::string> defaults = {"/etc/terminfo", "/lib/terminfo",
                                             "/usr/share/terminfo", "/boot/system/data/terminfo"};
  auto with_defaults = [&defaults](std::vector<std::string> head) {
    head.insert(head.end(), defaults.begin(), defaults.end());
    return head;
  };
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> home;
    std::vector<std::string> dirs;
  };
  // An empty entry in TERMINFO_DIRS stands for /usr/share/terminfo: ":/a::/b" splits into empty,
  // /a, empty and /b, and an empty variable is one empty entry. When the variable is set, the home
  // directory and the other defaults are left out, but TERMINFO still comes first.
  const Case cases[] = {
      {{}, "/home/u", with_defaults({"/home/u/.terminfo"})},
      {{}, std::nullopt, defaults},
      {{{"TERMINFO", "/mine"}}, "/home/u", with_defaults({"/mine", "/home/u/.terminfo"})},
      {{{"TERMINFO_DIRS", ":/a::/b"}},
       "/home/u",
       {"/usr/share/terminfo", "/a", "/usr/share/terminfo", "/b"}},
      {{{"TERMINFO_DIRS", ""}}, "/home/u", {"/usr/share/terminfo"}},
      {{{"TERMINFO", "/mine"}, {"TERMINFO_DIRS", "/a"}}, "/home/u", {"/mine", "/a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminfo_search_dirs(env_of(c.env), c.home), c.dirs);
  }
}

TEST(TerminfoSearchDirs, HomeIsTheHostsVariableWhenSetAndNotEmpty) {
  const std::string variable(platform::home_variable());
  EXPECT_EQ(user_home_dir(env_of({{variable, "/home/u"}})), "/home/u");
  // Otherwise the operating system's record of the user, which is never the empty text.
  EXPECT_NE(user_home_dir(env_of({{variable, ""}})), std::optional<std::string>(""));
}

TEST(TerminfoSearchDirs, OnlyPlainNamesAreLookedUp) {
  // Dots, spaces and é encoded as UTF-8 are accepted. The second list shows what is refused: the
  // empty name, names with a slash and bytes that are not UTF-8.
  for (const char* name : {"xterm", "xterm-256color", "..", "a b", "\xc3\xa9t"}) {
    EXPECT_TRUE(is_acceptable_terminal_name(name)) << name;
  }
  for (const char* name : {"", "../../etc/passwd", "x/xterm", "/lib/terminfo/x/xterm", "\xff"}) {
    EXPECT_FALSE(is_acceptable_terminal_name(name)) << name;
  }
}

TEST_F(TerminfoFiles, LocatesByFirstCharacterThenByItsHexadecimalCode) {
  const auto bytes = sample_entry().bytes();
  const std::string first = root_ + "/first";
  const std::string second = root_ + "/second";
  write("second/x/xboth", bytes);
  write("first/78/xboth", bytes);
  write("first/78/xhex", bytes);
  write("second/x/xlater", bytes);
  write("first/c3a9/\xc3\xa9t", bytes);  // "c3a9" is not the code of é: not looked at
  write("second/e9/\xc3\xa9t", bytes);
  write("first/x/x/y", bytes);
  const std::vector<std::string> dirs = {root_ + "/missing", first, second};

  // The code of x is 0x78, and that of é is U+00E9, hence e9. Both forms are tried in one
  // directory before the next, which is why first/78/xboth wins over second/x/xboth.
  EXPECT_EQ(locate_terminal_file("xhex", dirs), first + "/78/xhex");
  EXPECT_EQ(locate_terminal_file("xboth", dirs), first + "/78/xboth");  // earlier directory wins
  EXPECT_EQ(locate_terminal_file("xlater", dirs), second + "/x/xlater");
  EXPECT_EQ(locate_terminal_file("\xc3\xa9t", dirs), second + "/e9/\xc3\xa9t");
  EXPECT_EQ(locate_terminal_file("xnone", dirs), std::nullopt);
  EXPECT_EQ(locate_terminal_file("x/y", dirs), std::nullopt);  // would be first/x/x/y
}

TEST_F(TerminfoFiles, FindsTheDescriptionOrFallsBackToTheMinttyOne) {
  write("x/xt", sample_entry().bytes());
  write("b/broken", {0x1A, 0x01, 0x02});
  auto find = [this](std::map<std::string, std::string> env) {
    env.emplace("TERMINFO_DIRS", root_);
    return find_terminal_description(env_of(std::move(env)));
  };
  // A description that reads well wins over the built-in one. The fallback needs TERM to be set,
  // even if empty, and MSYSCON to be mintty.exe; mintty alone is not enough.
  EXPECT_EQ(find({{"TERM", "xt"}}), sample_description());
  EXPECT_EQ(find({{"TERM", "xt"}, {"MSYSCON", "mintty.exe"}}), sample_description());
  EXPECT_EQ(find({{"TERM", "broken"}}), std::nullopt);
  EXPECT_EQ(find({{"TERM", "missing"}}), std::nullopt);
  EXPECT_EQ(find({{"TERM", "missing"}, {"MSYSCON", "mintty"}}), std::nullopt);
  EXPECT_EQ(find({{"TERM", "missing"}, {"MSYSCON", "mintty.exe"}}), builtin_mintty_description());
  EXPECT_EQ(find({{"TERM", "broken"}, {"MSYSCON", "mintty.exe"}}), builtin_mintty_description());
  EXPECT_EQ(find({{"TERM", ""}, {"MSYSCON", "mintty.exe"}}), builtin_mintty_description());
  EXPECT_EQ(find({{"MSYSCON", "mintty.exe"}}), std::nullopt);  // TERM unset: no fallback either
  // TERMINFO comes before the list.
  write("other/x/xt", {0x1A, 0x01});
  // The broken file under TERMINFO is found first and ends the search, though a good x/xt lies in
  // the listed directory.
  EXPECT_EQ(find({{"TERM", "xt"}, {"TERMINFO", root_ + "/other"}}), std::nullopt);
}

}  // namespace
}  // namespace runner
