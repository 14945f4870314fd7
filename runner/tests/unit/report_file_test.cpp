// POSIX only: report and mark files against what may already be at their paths, in a scratch
// directory of each test's own.
#include "runner/system/report_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runner/platform/exclusive_files.hpp"

namespace runner {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory and puts the process back where it was afterwards, since the
// current directory is shared by every test in the process.
class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable string, which
    // then holds the real name.
    std::string pattern = (fs::temp_directory_path() / "dorvane-report-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The temporary directory may itself be reached through a link. Resolving it here lets tests
    // compare dir_ directly with resolved paths, such as the parent of the temporary file.
    dir_ = fs::canonical(pattern);
  }
  void TearDown() override {
    std::error_code ignored;
    // One test moves into this tree, so leave it before deleting it. Both calls take an error_code
    // so that cleanup does not throw.
    fs::current_path(start_, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static void write(const std::string& path, const std::string& bytes) {
    // The unnamed stream is closed at the end of the statement, so the bytes are in the file when
    // write returns.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so sort before comparing with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  // Initialized when the fixture is constructed, which is before a test body can change the
  // directory.
  fs::path start_ = fs::current_path();
};

TEST_F(ReportFileTest, ReplacesTheFileOnlyWhenFinishedAndLeavesNoTemporaryFile) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "a file was there" : "nothing was there");
    const std::string path = at("report.xml");
    // The second pass would otherwise find the report that the first one finished.
    fs::remove(path);
    if (existed) {
      write(path, "old");
    }
    auto file = ReportFile::open(path);
    ASSERT_TRUE(file.ok()) << file.error().message();
    ASSERT_TRUE((*file)->write("<new/>").ok());
    // Until the end, a reader of the path sees what was there.
    EXPECT_EQ(fs::exists(path), existed);
    // A file in the same directory is on the same file system as the target, which a rename over
    // it requires.
    EXPECT_EQ(fs::path((*file)->temporary_path()).parent_path(), dir_);
    ASSERT_TRUE((*file)->finish().ok());
    EXPECT_EQ(read(path), "<new/>");
    EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
  }
}

TEST_F(ReportFileTest, AFileNotFinishedLeavesThePathAsItWas) {
  const std::string path = at("report.xml");
  write(path, "old");
  {
    // The inner scope destroys the unfinished file before the checks below, so they see what its
    // destructor left behind.
    auto file = ReportFile::open(path);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE((*file)->write("<half").ok());
  }
  EXPECT_EQ(read(path), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
}

TEST_F(ReportFileTest, TemporaryFileReplacedBySomeoneElseIsNotRemoved) {
  auto file = ReportFile::open(at("report.xml"));
  ASSERT_TRUE(file.ok());
  const std::string temporary = (*file)->temporary_path();
  // The path now names a different file, so a cleanup that went by name alone would delete
  // somebody else's data.
  fs::remove(temporary);
  write(temporary, "someone else's");
  // Destroys the unfinished report now, while the test can still look at the result.
  file->reset();
  EXPECT_EQ(read(temporary), "someone else's");
}

TEST_F(ReportFileTest, RelativePathsAreResolvedWhenOpened) {
  fs::create_directory(dir_ / "elsewhere");
  // Both files are opened by bare name from here. If either kept the relative name, finishing or
  // removing it after the move would act inside "elsewhere", which must stay empty.
  fs::current_path(dir_);
  auto report = ReportFile::open("report.xml");
  auto mark = MarkFile::create("mark");
  ASSERT_TRUE(report.ok());
  ASSERT_TRUE(mark.ok());
  // A test changes the directory.
  fs::current_path(dir_ / "elsewhere");
  ASSERT_TRUE((*report)->write("<doc/>").ok());
  ASSERT_TRUE((*report)->finish().ok());
  EXPECT_EQ(read(at("report.xml")), "<doc/>");
  EXPECT_TRUE(fs::exists(at("mark")));
  EXPECT_TRUE(mark->remove());
  EXPECT_FALSE(fs::exists(at("mark")));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

TEST_F(ReportFileTest, MarkFileRemovesOnlyTheFileItCreated) {
  // A regular file that was there is left as it is, also at the end.
  write(at("earlier"), "kept");
  auto earlier = MarkFile::create(at("earlier"));
  ASSERT_TRUE(earlier.ok());
  EXPECT_FALSE(earlier->created());
  // False means that nothing was removed. An existing regular file is accepted by create, but
  // created() stays false and ownership is never taken.
  EXPECT_FALSE(earlier->remove());
  EXPECT_EQ(read(at("earlier")), "kept");

  // Its own file, replaced by another before the end, is not removed either.
  auto mine = MarkFile::create(at("mine"));
  ASSERT_TRUE(mine.ok());
  EXPECT_TRUE(mine->created());
  EXPECT_EQ(read(at("mine")), "");
  fs::remove(at("mine"));
  write(at("mine"), "another");
  EXPECT_FALSE(mine->remove());
  EXPECT_EQ(read(at("mine")), "another");
}

TEST_F(ReportFileTest, RefusesWhatIsNoRegularFileWithoutTouchingIt) {
  // Opening a FIFO for writing can block until a reader appears, so an implementation that opened
  // it without care would hang here instead of failing.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_directory(at("directory"));
  // Creating through this link would make "nowhere" appear, which the last checks rule out.
  fs::create_symlink(at("nowhere"), at("dangling"));
  struct Case {
    const char* name;
    std::error_code mark_error;
  };
  const Case cases[] = {
      {"fifo", platform::file_exists_error()},
      {"dangling", platform::file_exists_error()},
      {"directory", platform::is_a_directory_error()},
      {"missing/mark", std::error_code(ENOENT, std::system_category())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mark = MarkFile::create(at(c.name));
    ASSERT_FALSE(mark.ok());
    EXPECT_EQ(mark.error(), c.mark_error);
  }
  // ReportFile gives the same directory error as MarkFile, and a missing parent directory passes
  // the system's ENOENT through.
  EXPECT_EQ(ReportFile::open(at("directory")).error(), platform::is_a_directory_error());
  EXPECT_EQ(ReportFile::open(at("missing/report")).error(),
            std::error_code(ENOENT, std::system_category()));
  EXPECT_TRUE(fs::is_fifo(at("fifo")));
  EXPECT_TRUE(fs::is_symlink(at("dangling")));
  EXPECT_FALSE(fs::exists(at("nowhere")));
  EXPECT_TRUE(fs::is_empty(at("directory")));
}

TEST_F(ReportFileTest, NewFilesAreNeverCreatedThroughALink) {
  write(at("victim"), "victim");
  // The relative target is resolved against the directory of the link, not the current one. One
  // link leads to a file and the other to nothing, and both must count as an existing name.
  fs::create_symlink("victim", at("link"));
  fs::create_symlink("nowhere", at("dangling"));
  for (const char* name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    auto created = platform::create_new_file(at(name));
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), platform::file_exists_error());
  }
  EXPECT_EQ(read(at("victim")), "victim");
  EXPECT_FALSE(fs::exists(at("nowhere")));
}

TEST_F(ReportFileTest, ALinkedReportReplacesItsTargetAndKeepsTheLink) {
  fs::create_directory(at("real"));
  write(at("real/report.xml"), "old");
  fs::create_symlink("real/report.xml", at("link.xml"));
  auto file = ReportFile::open(at("link.xml"));
  ASSERT_TRUE(file.ok());
  // path() names the resolved target. Renaming onto the link's own name would replace the link
  // with a regular file and leave the old report untouched behind it.
  EXPECT_EQ((*file)->path(), fs::canonical(at("real/report.xml")).string());
  ASSERT_TRUE((*file)->write("<new/>").ok());
  ASSERT_TRUE((*file)->finish().ok());
  EXPECT_TRUE(fs::is_symlink(at("link.xml")));
  EXPECT_EQ(read(at("real/report.xml")), "<new/>");
}

}  // namespace
}  // namespace runner
