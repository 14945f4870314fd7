#pragma once
// A general command-line option parser: declare options in an OptionSet, turn an argument list
// into option occurrences and free arguments with parse_arguments, read them back by name, and
// lay out the option rows of a help text with help_layout. It knows nothing about what any
// option means; the runner's own options are declared in run_options.cpp.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/base/result.hpp"

namespace runner {

// One declared option. At least one name is set; the main name is the long name when there is
// one, else the short name, and a short name next to a long one is an alias of the same option.
struct OptionSpec {
  std::string short_name;   // empty, or exactly one character: written after "-"
  std::string long_name;    // empty, or two or more characters: written after "--"
  std::string hint;         // placeholder shown after the option in its help row
  std::string description;  // help text; may span several lines
  bool takes_value = false;
  bool repeatable = false;

  // The long name when there is one, else the short name.
  const std::string& main_name() const { return long_name.empty() ? short_name : long_name; }
};

// The declared options in declaration order: the order of the help rows and of the repetition
// check. Declaring an option with no name, a short name that is not one character or a long
// name of one character is a programming error and aborts.
class OptionSet {
 public:
  // Declares an option without a value that may be given once.
  OptionSet& flag(std::string short_name, std::string long_name, std::string description);
  // Declares an option with a value that may be given once.
  OptionSet& single_value(std::string short_name, std::string long_name, std::string hint,
                          std::string description);
  // Declares an option with a value that may be given any number of times.
  OptionSet& multi_value(std::string short_name, std::string long_name, std::string hint,
                         std::string description);
  OptionSet& add(OptionSpec spec);

  std::span<const OptionSpec> options() const { return options_; }

  // The position of the option a name stands for: a name of one character means a short name,
  // a longer one a long name; main names are tried before aliases. Nothing when undeclared.
  std::optional<std::size_t> index_of(std::string_view name) const;

 private:
  std::vector<OptionSpec> options_;
};

// Why a parse failed, with the option's name as the message shows it (without dashes).
struct ParseFailure {
  enum class Kind { unknown_option, missing_value, value_not_allowed, repeated_option };
  Kind kind = Kind::unknown_option;
  std::string name;

  // "Unrecognized option: '{}'", "Argument to option '{}' missing", "Option '{}' does not take
  // an argument" or "Option '{}' given more than once".
  std::string message() const;

  bool operator==(const ParseFailure&) const = default;
};

// The result of a successful parse: each option's occurrences in argument order, and the free
// arguments. Queries take a name as OptionSet::index_of does; querying a name the set does not
// declare is a programming error and aborts.
class ParsedArguments {
 public:
  // True when the option occurred at least once.
  bool is_present(std::string_view name) const;
  // The value of the option's first occurrence; nothing when absent or when it takes no value.
  std::optional<std::string> first_value(std::string_view name) const;
  // The values of all the option's occurrences, in argument order.
  std::vector<std::string> all_values(std::string_view name) const;
  // Every argument that is not an option, and every argument after "--", in order.
  const std::vector<std::string>& free_arguments() const { return free_; }

 private:
  friend Result<ParsedArguments, ParseFailure> parse_arguments(const OptionSet& set,
                                                               std::span<const std::string> args);

  // An occurrence of an option without a value holds nothing.
  using Occurrences = std::vector<std::optional<std::string>>;
  const Occurrences& occurrences_of(std::string_view name) const;

  OptionSet set_;
  std::vector<Occurrences> occurrences_;  // one entry per option of set_, in set order
  std::vector<std::string> free_;
};

// Parses the arguments (program path already removed) against the set. Returns the occurrences
// and free arguments, or the first failure: an unknown option, a missing value, a value given to
// an option without one, or a non-repeatable option given more than once.
Result<ParsedArguments, ParseFailure> parse_arguments(const OptionSet& set,
                                                      std::span<const std::string> args);

// The help layout: the brief, an empty line, "Options:" and one row per option in set order,
// descriptions in a column at 24 and wrapped at 54 characters.
std::string help_layout(std::string_view brief, const OptionSet& set);

}  // namespace runner
