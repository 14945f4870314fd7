// Printer (dorvane/detail/printing.hpp): the text of the values the checks print.

#include <array>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <string>
#include <system_error>

#include "dorvane/detail/printing.hpp"
#include "runner/base/public_api.hpp"
#include "runner/execution/failure.hpp"
#include "runner/text/text.hpp"

namespace dorvane::detail {
namespace {

// The shortest text that reads back as the same value.
template <typename F>
std::string shortest(F value) {
  std::array<char, 128> buffer{};
  // Without a format or precision, std::to_chars writes the fewest digits that read back exactly
  // and takes the shorter of fixed and scientific notation: 0.5 gives "0.5", 1e100 gives "1e+100".
  // It fails only when the buffer is too small.
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc()) {
    return "<unprintable floating-point value>";
  }
  return std::string(buffer.data(), end);
}

// The digits are a minimum, filled up with zeros on the left: hex(10, 2) converts to "a", is
// padded to "0a" and returns "0x0a". With 0 digits nothing is padded.
std::string hex(std::uintmax_t value, int digits) {
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, 16);
  std::string text(buffer.data(), end);
  if (static_cast<int>(text.size()) < digits) {
    text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
  }
  return "0x" + text;
}

// The unit of a duration's period, as std::chrono writes it.
std::string unit(std::intmax_t num, std::intmax_t den) {
  struct Unit {
    std::intmax_t num;
    std::intmax_t den;
    const char* suffix;
  };
  static constexpr Unit units[] = {
      {1, 1000000000000000000, "as"},
      {1, 1000000000000000, "fs"},
      {1, 1000000000000, "ps"},
      {1, 1000000000, "ns"},
      {1, 1000000, "\xc2\xb5s"},
      {1, 1000, "ms"},
      {1, 100, "cs"},
      {1, 10, "ds"},
      {1, 1, "s"},
      {10, 1, "das"},
      {100, 1, "hs"},
      {1000, 1, "ks"},
      {1000000, 1, "Ms"},
      {1000000000, 1, "Gs"},
      {60, 1, "min"},
      {3600, 1, "h"},
      {86400, 1, "d"},
  };
  // Both numbers have to be equal, so a period is found only in lowest terms: 1/1000 is "ms", but
  // 2/2000 would fall through to the bracketed form.
  for (const Unit& u : units) {
    if (u.num == num && u.den == den) {
      return u.suffix;
    }
  }
  // Periods without a suffix of their own are spelled out in seconds: 7/1 gives "[7]s" and 1/60
  // gives "[1/60]s".
  if (den == 1) {
    return "[" + std::to_string(num) + "]s";
  }
  return "[" + std::to_string(num) + "/" + std::to_string(den) + "]s";
}

}  // namespace

void Printer::text(std::string_view raw) {
  text_->append(raw);
}

void Printer::quoted(std::string_view text) {
  text_->append(runner::quoted(text));
}

void Printer::character(char c) {
  const std::string text = runner::quoted(std::string_view(&c, 1));
  // The quoted form of the one character, between single quotes; a double quote needs no
  // escape there, a single quote does.
  std::string inner = text.substr(1, text.size() - 2);
  if (inner == "\\\"") {
    inner = "\"";
  } else if (inner == "'") {
    inner = "\\'";
  }
  text_->append("'" + inner + "'");
}

void Printer::number(long long value) {
  text_->append(std::to_string(value));
}

// A separate overload, since values above the largest long long would turn negative if they went
// through the signed one.
void Printer::number(unsigned long long value) {
  text_->append(std::to_string(value));
}

void Printer::floating(double value) {
  text_->append(shortest(value));
}

// The value stays a float up to the conversion: widened to double first, 0.1f would print as
// 0.10000000149011612 instead of 0.1.
void Printer::floating(float value) {
  text_->append(shortest(value));
}

void Printer::floating(long double value) {
  text_->append(shortest(value));
}

void Printer::address(const void* pointer) {
  if (pointer == nullptr) {
    text_->append("nullptr");
    return;
  }
  text_->append(hex(reinterpret_cast<std::uintptr_t>(pointer), 0));
}

void Printer::byte(unsigned char value) {
  text_->append(hex(value, 2));
}

// An empty name means that the value has no known enumerator, and the number is shown instead:
// type Color gives "Color(7)" without a name and "Color::red" with the name "red".
void Printer::enumerator(const char* mangled_type, long long value, std::string_view name) {
  const std::string type = runner::demangle(mangled_type);
  text_->append(name.empty() ? type + "(" + std::to_string(value) + ")"
                             : type + "::" + std::string(name));
}

void Printer::enumerator(const char* mangled_type, unsigned long long value,
                         std::string_view name) {
  const std::string type = runner::demangle(mangled_type);
  text_->append(name.empty() ? type + "(" + std::to_string(value) + ")"
                             : type + "::" + std::string(name));
}

// The count comes as a long double for every representation, and integral tells which way to print
// it: 1500 with 1/1000 gives "1500ms", 2.5 with 1/1 gives "2.5s".
void Printer::duration(long double count, bool integral, std::intmax_t num, std::intmax_t den) {
  if (integral) {
    text_->append(std::to_string(static_cast<long long>(count)));
  } else {
    text_->append(shortest(static_cast<double>(count)));
  }
  text_->append(unit(num, den));
}

void Printer::unprintable(const char* mangled_type) {
  text_->append("<unprintable " + runner::demangle(mangled_type) + ">");
}

// The value's type is erased, so write has to cast the pointer back to the type that value really
// points at. The stream is new for each call, so format flags set while writing one value do not
// carry over to the next.
void Printer::streamed(void (*write)(std::ostream&, const void*), const void* value) {
  std::ostringstream out;
  write(out, value);
  text_->append(std::move(out).str());
}

}  // namespace dorvane::detail
