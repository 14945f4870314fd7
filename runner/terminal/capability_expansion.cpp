/*
 * Expands terminfo-style parameterized strings: ordinary bytes are copied, and each "%" operation
 * works on a stack of 32-bit integers or appends to the output. Expansion::run() reads the text
 * once from left to right, and at_ is the one position that all the parsing methods advance.
 * Conditionals need no syntax tree, because the part not taken is skipped by scanning for its end.
 * The first error ends the expansion and no partial output is returned. Only the caller's
 * StaticVariables outlive a run; parameters, lowercase variables and the stack belong to one
 * Expansion, which is used once.
 */
#include "runner/terminal/capability_expansion.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "runner/terminal/terminal_errors.hpp"

namespace runner {
namespace {

// Bounds the padding that a single conversion can add to the output; it applies to width and
// precision alike.
constexpr std::int64_t max_width = 65535;
constexpr std::int64_t int32_max = 2147483647;

// Results of 32-bit arithmetic done in 64 bits, wrapped back to 32 bits (well defined in C++20).
std::int32_t wrap(std::int64_t value) {
  // For example, 2147483648 becomes -2147483648.
  return static_cast<std::int32_t>(value);
}

struct FormatSpec {
  bool left = false;       // "-": pad on the right
  bool plus = false;       // "+": sign on non-negative numbers
  bool space = false;      // " ": blank before non-negative numbers
  bool alternate = false;  // "#": 0 before octal, 0x / 0X before hexadecimal
  bool zero = false;       // leading "0" of the width: pad with zeros
  std::int64_t width = 0;
  std::optional<std::int64_t> precision;
  char conversion = 'd';
};

std::string digits_of(std::uint64_t value, unsigned base, bool upper) {
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  // The body runs at least once, so 0 gives "0" and not an empty string. Digits come out lowest
  // first, hence the insertion at the front.
  do {
    digits.insert(digits.begin(), alphabet[value % base]);
    value /= base;
  } while (value != 0);
  return digits;
}

// A number converted as printf converts an int with the conversion d, o, x or X.
std::string format_number(std::int32_t value, const FormatSpec& spec) {
  std::string prefix;
  std::uint64_t magnitude;
  unsigned base = 10;
  if (spec.conversion == 'd') {
    // Widened before negation, because -INT32_MIN does not fit in 32 bits.
    const std::int64_t wide = value;
    magnitude = static_cast<std::uint64_t>(wide < 0 ? -wide : wide);
    if (wide < 0) {
      prefix = "-";
    } else if (spec.plus) {
      prefix = "+";
    } else if (spec.space) {
      prefix = " ";
    }
  } else {
    // Octal and hexadecimal show the bit pattern without a sign: -1 with x gives "ffffffff".
    magnitude = static_cast<std::uint32_t>(value);
    base = spec.conversion == 'o' ? 8 : 16;
  }

  std::string digits = digits_of(magnitude, base, spec.conversion == 'X');
  if (spec.precision) {
    // As in printf, a zero with precision 0 has no digits at all. Otherwise the precision is a
    // minimum digit count: 5 with precision 3 gives "005".
    if (*spec.precision == 0 && magnitude == 0) {
      digits.clear();
    }
    if (static_cast<std::int64_t>(digits.size()) < *spec.precision) {
      digits.insert(0, static_cast<std::size_t>(*spec.precision) - digits.size(), '0');
    }
  }
  if (spec.alternate) {
    // The octal mark is a digit and not a prefix, and it is added only if the precision has not
    // already put a zero in front. It also brings back the single "0" of a zero whose digits were
    // cleared above.
    if (spec.conversion == 'o' && (digits.empty() || digits.front() != '0')) {
      digits.insert(digits.begin(), '0');
    } else if ((spec.conversion == 'x' || spec.conversion == 'X') && magnitude != 0) {
      prefix = spec.conversion == 'x' ? "0x" : "0X";
    }
  }

  const std::size_t length = prefix.size() + digits.size();
  const auto width = static_cast<std::size_t>(spec.width);
  if (length >= width) {
    return prefix + digits;
  }
  const std::size_t fill = width - length;
  if (spec.left) {
    return prefix + digits + std::string(fill, ' ');
  }
  // Zeros go between the prefix and the digits: -42 with width 6 gives "-00042". An explicit
  // precision turns zero padding off, and left alignment, handled above, wins over it.
  if (spec.zero && !spec.precision) {
    return prefix + std::string(fill, '0') + digits;
  }
  return std::string(fill, ' ') + prefix + digits;
}

class Expansion {
 public:
  Expansion(std::string_view capability, std::span<const std::int32_t> params,
            StaticVariables& statics)
      : text_(capability), statics_(statics) {
    // Parameters after the ninth are ignored, and those not given stay 0.
    for (std::size_t i = 0; i < params.size() && i < params_.size(); ++i) {
      params_[i] = params[i];
    }
  }

  // With parameters 4 and 9, "%i%p1%d;%p2%d" gives "5;10": %i raises both, each %p pushes one, and
  // each %d pops and prints it.
  IoResult<std::string> run() {
    while (at_ < text_.size()) {
      const char byte = text_[at_++];
      if (byte != '%') {
        out_ += byte;
        continue;
      }
      if (at_ == text_.size()) {
        return invalid_data_error(InvalidData::invalid_format_specifier);
      }
      if (auto error = operation(text_[at_++])) {
        return *error;
      }
    }
    // The move leaves out_ without its text, so run() is good for one call.
    return std::move(out_);
  }

 private:
  using Step = std::optional<std::error_code>;

  static Step fail(InvalidData error) { return invalid_data_error(error); }

  bool has_next() const { return at_ < text_.size(); }
  char next() { return text_[at_++]; }

  // On an empty stack value is left unchanged, which lets variable() pop straight into a slot.
  Step pop(std::int32_t& value) {
    if (stack_.empty()) {
      return fail(InvalidData::stack_is_empty);
    }
    value = stack_.back();
    stack_.pop_back();
    return std::nullopt;
  }

  // The operation named by the byte after "%".
  Step operation(char op) {
    switch (op) {
      case '%':
        out_ += '%';
        return std::nullopt;
      case 'c': {
        std::int32_t value = 0;
        if (auto error = pop(value)) {
          return error;
        }
        out_ += static_cast<char>(static_cast<unsigned char>(value & 0xFF));
        return std::nullopt;
      }
      case 'l':
      case 's': {
        std::int32_t value = 0;
        // These operations need a string, but the stack holds only numbers, so they fail either
        // way. An empty stack is reported first.
        if (auto error = pop(value)) {
          return error;
        }
        return fail(op == 'l' ? InvalidData::non_str_with_l : InvalidData::non_number_with_s);
      }
      case 'p': {
        // At the end of the text the zero byte fails the range check, so a missing digit and a
        // wrong one give the same error.
        const char digit = has_next() ? next() : '\0';
        if (digit < '1' || digit > '9') {
          return fail(InvalidData::bad_param_number);
        }
        stack_.push_back(params_[static_cast<std::size_t>(digit - '1')]);
        return std::nullopt;
      }
      case 'P':
      case 'g':
        return variable(op == 'P');
      case '\'':
        return character_constant();
      case '{':
        return integer_constant();
      case 'i':
        // Changes the stored parameters, so only later %p operations see the increment; values
        // already pushed keep their old number.
        params_[0] = wrap(std::int64_t{params_[0]} + 1);
        params_[1] = wrap(std::int64_t{params_[1]} + 1);
        return std::nullopt;
      case '!':
      case '~': {
        std::int32_t value = 0;
        if (auto error = pop(value)) {
          return error;
        }
        stack_.push_back(op == '!' ? (value == 0 ? 1 : 0) : ~value);
        return std::nullopt;
      }
      // These only mark where a conditional starts and ends. The condition between "%?" and "%t"
      // runs as ordinary operations.
      case '?':
      case ';':
        return std::nullopt;
      case 't': {
        std::int32_t condition = 0;
        if (auto error = pop(condition)) {
          return error;
        }
        // A false condition continues just after the matching "%e", where an else-if is simply
        // another condition with its own "%t". Without a "%e", it continues after "%;".
        if (condition == 0) {
          skip_branch(/*stop_at_else=*/true);
        }
        return std::nullopt;
      }
      case 'e':
        // Reached at the end of a then-part that ran: the rest up to "%;" is not taken.
        skip_branch(/*stop_at_else=*/false);
        return std::nullopt;
      // Directly after "%", plus and minus are arithmetic. As format flags they need a colon
      // first, as in "%:-5d", or another flag before them.
      case '+':
      case '-':
      case '*':
      case '/':
      case 'm':
      case '&':
      case '|':
      case '^':
      case '=':
      case '>':
      case '<':
      case 'A':
      case 'O':
        return binary(op);
      case ':':
      case '#':
      case ' ':
      case '.':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
      case 'd':
      case 'o':
      case 'x':
      case 'X':
        // Steps back so that formatted() sees this byte, which may already be a flag, a width
        // digit or the conversion itself.
        --at_;
        return formatted();
      default:
        return unrecognized_format_option(static_cast<unsigned char>(op));
    }
  }

  Step variable(bool set) {
    const char name = has_next() ? next() : '\0';
    std::int32_t* slot = nullptr;
    if (name >= 'a' && name <= 'z') {
      // Lowercase variables start at 0 in each expansion, while uppercase ones live in the
      // caller's object and keep a value set before a later error.
      slot = &dynamic_[static_cast<std::size_t>(name - 'a')];
    } else if (name >= 'A' && name <= 'Z') {
      slot = &statics_.values[static_cast<std::size_t>(name - 'A')];
    } else {
      return fail(set ? InvalidData::bad_variable_name_set : InvalidData::bad_variable_name_get);
    }
    if (set) {
      return pop(*slot);
    }
    stack_.push_back(*slot);
    return std::nullopt;
  }

  // %'c': the byte c as a number.
  Step character_constant() {
    // at_ is on the constant's byte, so two bytes must remain: that byte and the closing quote.
    // The byte may itself be a quote.
    if (text_.size() - at_ < 2 || text_[at_ + 1] != '\'') {
      return fail(InvalidData::malformed_character_constant);
    }
    // Going through unsigned char keeps bytes above 127 positive: 0xC8 is pushed as 200.
    stack_.push_back(static_cast<unsigned char>(text_[at_]));
    at_ += 2;
    return std::nullopt;
  }

  // %{nn}: a non-negative decimal constant that fits in 32 bits.
  Step integer_constant() {
    std::int64_t value = 0;
    bool any_digit = false;
    while (has_next()) {
      const char digit = next();
      if (digit == '}') {
        // "%{}" is an error, as are a missing brace and a minus sign; all of them leave the loop
        // for the common error below. A negative number has to be computed, as in "%{0}%{5}%-".
        if (!any_digit) {
          break;
        }
        stack_.push_back(static_cast<std::int32_t>(value));
        return std::nullopt;
      }
      if (digit < '0' || digit > '9') {
        break;
      }
      any_digit = true;
      value = value * 10 + (digit - '0');
      // Checked after each digit, so value never exceeds 21474836479 and cannot overflow its 64
      // bits however long the constant is.
      if (value > int32_max) {
        return fail(InvalidData::int_constant_too_large);
      }
    }
    return fail(InvalidData::bad_int_constant);
  }

  Step binary(char op) {
    std::int32_t right = 0;
    std::int32_t left = 0;
    // The right operand was pushed last and comes off first: "%p1%p2%-" is the first parameter
    // minus the second.
    if (auto error = pop(right)) {
      return error;
    }
    if (auto error = pop(left)) {
      return error;
    }
    // In 64 bits no sum, difference or product of two 32-bit values can overflow; wrap() then
    // reduces the result.
    const std::int64_t a = left;
    const std::int64_t b = right;
    std::int64_t result = 0;
    switch (op) {
      case '+':
        result = a + b;
        break;
      case '-':
        result = a - b;
        break;
      case '*':
        result = a * b;
        break;
      case '/':
        if (b == 0) {
          return fail(InvalidData::division_by_zero);
        }
        result = a / b;  // in 64 bits, so INT32_MIN / -1 cannot trap; it wraps below
        break;
      case 'm':
        if (b == 0) {
          return fail(InvalidData::remainder_by_zero);
        }
        // Takes the sign of the left operand, as division truncates toward zero: -7 and 2 give -1,
        // with quotient -3.
        result = a % b;
        break;
      case '&':
        result = a & b;
        break;
      case '|':
        result = a | b;
        break;
      case '^':
        result = a ^ b;
        break;
      case '=':
        result = a == b;
        break;
      case '>':
        result = a > b;
        break;
      case '<':
        result = a < b;
        break;
      case 'A':
        result = a != 0 && b != 0;
        break;
      case 'O':
        result = a != 0 || b != 0;
        break;
      default:
        break;
    }
    stack_.push_back(wrap(result));
    return std::nullopt;
  }

  // Reads a decimal width or precision starting at the current byte.
  Step read_count(std::int64_t& count, InvalidData overflow, InvalidData too_large) {
    // No digits at all count as 0, so "%.d" has an explicit precision of 0. The two limits have
    // their own errors: 65536 is too large, while 2147483648 is an overflow.
    count = 0;
    while (has_next() && text_[at_] >= '0' && text_[at_] <= '9') {
      count = count * 10 + (next() - '0');
      if (count > int32_max) {
        return fail(overflow);
      }
    }
    if (count > max_width) {
      return fail(too_large);
    }
    return std::nullopt;
  }

  // %[[:]flags][width[.precision]][doxXs], starting at the byte after "%".
  Step formatted() {
    FormatSpec spec;
    if (text_[at_] == ':') {
      ++at_;
    }
    // Flags may come in any order and may repeat. The first other byte ends the loop without being
    // consumed, because continue passes over the increment of at_. Leading zeros are therefore
    // taken as flags before the width is read.
    for (bool flag = true; flag && has_next();) {
      switch (text_[at_]) {
        case '-':
          spec.left = true;
          break;
        case '+':
          spec.plus = true;
          break;
        case ' ':
          spec.space = true;
          break;
        case '#':
          spec.alternate = true;
          break;
        case '0':
          spec.zero = true;
          break;
        default:
          flag = false;
          continue;
      }
      ++at_;
    }
    if (auto error = read_count(spec.width, InvalidData::format_width_overflow,
                                InvalidData::format_width_too_large)) {
      return error;
    }
    if (has_next() && text_[at_] == '.') {
      ++at_;
      std::int64_t precision = 0;
      if (auto error = read_count(precision, InvalidData::format_precision_overflow,
                                  InvalidData::format_precision_too_large)) {
        return error;
      }
      spec.precision = precision;
    }
    if (!has_next()) {
      return fail(InvalidData::invalid_format_specifier);
    }
    spec.conversion = next();
    std::int32_t value = 0;
    switch (spec.conversion) {
      case 'd':
      case 'o':
      case 'x':
      case 'X':
        if (auto error = pop(value)) {
          return error;
        }
        out_ += format_number(value, spec);
        return std::nullopt;
      case 's':
        // The operand is popped first, so an empty stack is reported as such rather than as a
        // wrong type.
        if (auto error = pop(value)) {
          return error;
        }
        return fail(InvalidData::non_number_with_s);
      default:
        return fail(InvalidData::invalid_format_specifier);
    }
  }

  // Skips the part of a conditional that is not taken: up to the "%e" of this level (when
  // stop_at_else) or past its "%;". Nested conditionals are stepped over whole; "%%" and the
  // byte of a character constant are not taken for operators. An unterminated conditional ends
  // the string.
  void skip_branch(bool stop_at_else) {
    int depth = 0;
    while (has_next()) {
      // The byte after "%" is consumed below together with it, so the second half of "%%" cannot
      // start an operation.
      if (next() != '%' || !has_next()) {
        continue;
      }
      switch (next()) {
        case '?':
          ++depth;
          break;
        case ';':
          // At depth 0 this ends the conditional being skipped, even when a "%e" was wanted,
          // because there may be no else-part.
          if (depth == 0) {
            return;
          }
          --depth;
          break;
        case 'e':
          // After a then-part that ran, stop_at_else is false, so every further "%e" of an else-if
          // chain is passed over up to "%;".
          if (depth == 0 && stop_at_else) {
            return;
          }
          break;
        case '\'':
          // Passes the constant's byte and its closing quote, limited to the end of the text if
          // the constant is cut short.
          at_ = std::min(text_.size(), at_ + 2);
          break;
        default:
          break;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::array<std::int32_t, 9> params_{};
  std::array<std::int32_t, 26> dynamic_{};
  StaticVariables& statics_;
  std::vector<std::int32_t> stack_;
  std::string out_;
};

}  // namespace

IoResult<std::string> expand_capability(std::string_view capability,
                                        std::span<const std::int32_t> params,
                                        StaticVariables& statics) {
  return Expansion(capability, params, statics).run();
}

// For a string that stands alone: its uppercase variables are dropped when the call returns.
IoResult<std::string> expand_capability(std::string_view capability,
                                        std::span<const std::int32_t> params) {
  StaticVariables statics;
  return expand_capability(capability, params, statics);
}

}  // namespace runner
