#pragma once
// Scratch directories of the logging test cases: one per test below the shared parent
// "dorvane_logging_tests" in the system temporary directory, cleared at the start of each test
// and left in place afterwards for inspection.
//
// The shared parent sits in a directory every user can write to, so clearing is guarded: when
// the parent is a symbolic link or belongs to another user, the test fails before anything is
// deleted, and deleting never follows a symbolic link (a link at the test's own directory is
// removed itself, its target left alone). A link planted there cannot make the suite delete
// files elsewhere.

#include <filesystem>
#include <string_view>
#include "runner/execution/failure.hpp"

namespace app::test_support {

// The name of the parent of every scratch directory, below the system temporary directory.
inline constexpr std::string_view scratch_parent_name = "dorvane_logging_tests";

// The path of a fresh scratch directory for name: temp dir / "dorvane_logging_tests" / name, with
// whatever was there deleted. Does not create it. Raises a failure at location when the parent
// is a symbolic link or another user's, or when reading or deleting the old tree fails.
std::filesystem::path test_dir(
    std::string_view name, dorvane::SourceLocation location = dorvane::SourceLocation::current());

}  // namespace app::test_support
