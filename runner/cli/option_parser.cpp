/*
 * Declares command-line options, parses arguments against them and lays out their help text.
 * Declarations are checked as they enter an OptionSet, and parse_arguments records what it finds
 * under the same index as the declaration, keeping a copy of the set so that later queries can
 * look names up. Mistakes on the command line come back as a ParseFailure, while a bad declaration
 * or a query for an undeclared name aborts the process. The help text is built from the same
 * declarations, with descriptions wrapped into a second column.
 */
#include "runner/cli/option_parser.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "runner/system/std_streams.hpp"

namespace runner {
namespace {

constexpr std::size_t description_column = 24;
constexpr std::size_t description_width = 54;

// Misuse of the parser by its caller: a bug in the program, not a user error, so it stops the
// process instead of being reported as a failure of the command line.
[[noreturn]] void programming_error(std::string_view what, std::string_view name) {
  std::string text = "option parser misuse: ";
  text.append(what).append(" '").append(name).append("'\n");
  (void)stream_write(StdStream::err, text);
  std::abort();
}

// The byte length of the UTF-8 sequence a lead byte starts; 1 for anything that is no lead
// byte, so that malformed input still advances.
std::size_t sequence_length(char lead) {
  // Plain char may be signed, and then a lead byte such as 0xC3 would be negative and match none
  // of the ranges.
  const auto byte = static_cast<unsigned char>(lead);
  if (byte >= 0xF0 && byte < 0xF8) {
    return 4;
  }
  if (byte >= 0xE0 && byte < 0xF0) {
    return 3;
  }
  if (byte >= 0xC0 && byte < 0xE0) {
    return 2;
  }
  return 1;
}

// Names are counted in characters, not bytes, so that a non-ASCII short name stays whole.
bool is_one_character(std::string_view text) {
  // Only the lead byte is examined: a two-byte character starting with 0xC3 passes because its
  // size is 2, while "ab" fails because 'a' announces 1 byte and the size is 2.
  return !text.empty() && sequence_length(text.front()) == text.size();
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Appends the description lines of one source line: its words, filled greedily to the width.
void wrap_source_line(std::string_view line, std::vector<std::string>& lines) {
  std::string current;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && is_space(line[pos])) {
      ++pos;
    }
    const std::size_t start = pos;
    while (pos < line.size() && !is_space(line[pos])) {
      ++pos;
    }
    // Only trailing space was left, so there is no further word.
    if (start == pos) {
      break;
    }
    const std::string_view word = line.substr(start, pos - start);
    // The 1 is the joining space, and sizes are in bytes. With 48 bytes held, a 5-byte word still
    // fits (48 + 1 + 5 = 54) and a 6-byte word starts a new line. A word longer than the width is
    // not split; it gets a line to itself.
    if (!current.empty() && current.size() + 1 + word.size() > description_width) {
      lines.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is emptied before the next word is
      // appended.
      current.clear();
    }
    if (!current.empty()) {
      current += ' ';
    }
    current.append(word);
  }
  if (!current.empty()) {
    lines.push_back(std::move(current));
  }
}

std::vector<std::string> description_lines(std::string_view description) {
  std::vector<std::string> lines;
  std::string_view rest = trim(description);
  while (true) {
    const std::size_t line_feed = rest.find('\n');
    std::string_view line = rest.substr(0, line_feed);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // A blank source line adds nothing here, so blank lines in a description do not show in the
    // help.
    wrap_source_line(line, lines);
    if (line_feed == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(line_feed + 1);
  }
  return lines;
}

std::string help_row(const OptionSpec& spec, bool any_short_name) {
  std::string row = "    ";
  if (!spec.short_name.empty()) {
    row += '-';
    row += spec.short_name;
    row += spec.long_name.empty() ? " " : ", ";
  } else if (any_short_name) {
    // As wide as "-x, ", so that long names line up whether or not their option has a short one.
    row += "    ";
  }
  if (!spec.long_name.empty()) {
    row += "--";
    row += spec.long_name;
    row += ' ';
  }
  if (spec.takes_value) {
    row += spec.hint;
  }
  const std::string indent(description_column, ' ');
  // "    -h, --help " is 15 bytes and is padded to 24. A row of 24 or more moves the description
  // to the next line; at exactly 24 a hint would otherwise touch it.
  if (row.size() < description_column) {
    row.resize(description_column, ' ');
  } else {
    row += '\n';
    row += indent;
  }
  const std::vector<std::string> lines = description_lines(spec.description);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      row += '\n';
      row += indent;
    }
    row += lines[i];
  }
  return row;
}

// One option named by an argument, before it is recorded.
struct NamedOption {
  std::string name;  // as written, without dashes
  // Empty when the name is not declared, which happens only for long options; an unknown short one
  // fails at once.
  std::optional<std::size_t> index;
};

}  // namespace

// A flag is not repeatable, so giving it twice is a failure.
OptionSet& OptionSet::flag(std::string short_name, std::string long_name, std::string description) {
  return add(
      {std::move(short_name), std::move(long_name), {}, std::move(description), false, false});
}

OptionSet& OptionSet::single_value(std::string short_name, std::string long_name, std::string hint,
                                   std::string description) {
  return add({std::move(short_name), std::move(long_name), std::move(hint), std::move(description),
              true, false});
}

OptionSet& OptionSet::multi_value(std::string short_name, std::string long_name, std::string hint,
                                  std::string description) {
  return add({std::move(short_name), std::move(long_name), std::move(hint), std::move(description),
              true, true});
}

// Requiring one character for short names and more for long ones lets index_of tell the two forms
// apart without their dashes.
OptionSet& OptionSet::add(OptionSpec spec) {
  if (spec.short_name.empty() && spec.long_name.empty()) {
    programming_error("option declared without a name", "");
  }
  if (!spec.short_name.empty() && !is_one_character(spec.short_name)) {
    programming_error("short name of more than one character", spec.short_name);
  }
  if (!spec.long_name.empty() && is_one_character(spec.long_name)) {
    programming_error("long name of one character", spec.long_name);
  }
  options_.push_back(std::move(spec));
  return *this;
}

// Main names are compared first, then short names if the name is one character. The earliest
// declaration wins. Dashes are not considered, so "--q" finds the short name "q" too.
std::optional<std::size_t> OptionSet::index_of(std::string_view name) const {
  const bool short_form = is_one_character(name);
  for (std::size_t i = 0; i < options_.size(); ++i) {
    if (options_[i].main_name() == name) {
      return i;
    }
  }
  if (short_form) {
    for (std::size_t i = 0; i < options_.size(); ++i) {
      if (options_[i].short_name == name) {
        return i;
      }
    }
  }
  return std::nullopt;
}

std::string ParseFailure::message() const {
  switch (kind) {
    case Kind::unknown_option:
      return "Unrecognized option: '" + name + "'";
    case Kind::missing_value:
      return "Argument to option '" + name + "' missing";
    case Kind::value_not_allowed:
      return "Option '" + name + "' does not take an argument";
    case Kind::repeated_option:
      return "Option '" + name + "' given more than once";
  }
  return {};
}

const ParsedArguments::Occurrences& ParsedArguments::occurrences_of(std::string_view name) const {
  const std::optional<std::size_t> index = set_.index_of(name);
  if (!index) {
    programming_error("query of an undeclared option", name);
  }
  // In range because the parser makes one slot for each declared option, given or not.
  return occurrences_[*index];
}

bool ParsedArguments::is_present(std::string_view name) const {
  return !occurrences_of(name).empty();
}

std::optional<std::string> ParsedArguments::first_value(std::string_view name) const {
  const Occurrences& found = occurrences_of(name);
  if (found.empty()) {
    return std::nullopt;
  }
  // A flag's occurrence holds no value, so a flag that was given also yields nullopt here;
  // is_present tells the two apart.
  return found.front();
}

std::vector<std::string> ParsedArguments::all_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& occurrence : occurrences_of(name)) {
    if (occurrence) {
      values.push_back(*occurrence);
    }
  }
  return values;
}

Result<ParsedArguments, ParseFailure> parse_arguments(const OptionSet& set,
                                                      std::span<const std::string> args) {
  using Kind = ParseFailure::Kind;
  ParsedArguments parsed;
  parsed.set_ = set;
  parsed.occurrences_.resize(set.options().size());
  const std::span<const OptionSpec> specs = set.options();

  bool options_ended = false;
  // There is no step in the loop header because an option may consume the following argument as
  // its value, which advances next further down.
  for (std::size_t next = 0; next < args.size();) {
    const std::string& arg = args[next++];
    // An empty argument and a lone "-" count as free arguments, as does everything after "--".
    if (options_ended || arg.size() < 2 || arg.front() != '-') {
      parsed.free_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }

    // The options of one argument are collected before any is recorded, since an attached value
    // belongs to the last of them.
    std::vector<NamedOption> named;
    std::optional<std::string> attached;
    if (arg.starts_with("--")) {
      const std::string_view body = std::string_view(arg).substr(2);
      const std::size_t equals = body.find('=');
      std::string name(body.substr(0, equals));
      // The first '=' splits the name from the value, so "--a=b=c" gives "b=c". "--a=" attaches an
      // empty value, which is not the same as none.
      if (equals != std::string_view::npos) {
        attached = std::string(body.substr(equals + 1));
      }
      std::optional<std::size_t> index = set.index_of(name);
      named.push_back({std::move(name), index});
    } else {
      for (std::size_t pos = 1; pos < arg.size();) {
        // A multi-byte character cut short at the end of the argument takes just the bytes that
        // remain.
        const std::size_t length = std::min(sequence_length(arg[pos]), arg.size() - pos);
        std::string name = arg.substr(pos, length);
        pos += length;
        const std::optional<std::size_t> index = set.index_of(name);
        if (!index) {
          return ParseFailure{Kind::unknown_option, std::move(name)};
        }
        named.push_back({std::move(name), index});
        // The first option that takes a value claims the rest of the argument: with q a flag and n
        // taking a value, "-qn4" names q and n and attaches "4". An '=' is not skipped here, so
        // "-n=4" attaches "=4".
        if (specs[*index].takes_value && pos < arg.size()) {
          attached = arg.substr(pos);
          break;
        }
      }
    }

    for (std::size_t i = 0; i < named.size(); ++i) {
      NamedOption& option = named[i];
      if (!option.index) {
        return ParseFailure{Kind::unknown_option, std::move(option.name)};
      }
      const bool last = i + 1 == named.size();
      auto& occurrences = parsed.occurrences_[*option.index];
      if (!specs[*option.index].takes_value) {
        // Only the long form gets here, as in "--quiet=1": in the short form a value is attached
        // only to an option that takes one.
        if (last && attached) {
          return ParseFailure{Kind::value_not_allowed, std::move(option.name)};
        }
        occurrences.emplace_back(std::nullopt);
      } else if (last && attached) {
        occurrences.emplace_back(std::move(*attached));
      } else if (next < args.size()) {
        // The next argument is taken whatever it looks like, so "--skip --quiet" makes "--quiet"
        // the value, and even "--" can be one.
        occurrences.emplace_back(args[next++]);
      } else {
        return ParseFailure{Kind::missing_value, std::move(option.name)};
      }
    }
  }

  // Repeats are looked for after the whole line is read, so an unknown option or a missing value
  // is reported ahead of an earlier repeat. Among several repeated options the first declared is
  // named, by its main name rather than as typed.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!specs[i].repeatable && parsed.occurrences_[i].size() > 1) {
      return ParseFailure{Kind::repeated_option, specs[i].main_name()};
    }
  }
  return parsed;
}

std::string help_layout(std::string_view brief, const OptionSet& set) {
  // Each row's indent depends on whether any option has a short name, so all are checked before
  // the first row is built.
  bool any_short_name = false;
  for (const OptionSpec& spec : set.options()) {
    any_short_name = any_short_name || !spec.short_name.empty();
  }
  std::string text(brief);
  text += "\n\nOptions:\n";
  for (const OptionSpec& spec : set.options()) {
    text += help_row(spec, any_short_name);
    text += '\n';
  }
  return text;
}

}  // namespace runner
