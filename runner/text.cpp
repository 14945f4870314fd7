/*
 * Checks and repairs UTF-8 and prints durations as decimal seconds. Both UTF-8 functions walk the
 * input with valid_sequence_length, which either accepts a sequence or says how many bytes to
 * skip; each step removes at least one byte, so the loops end. The duration functions expect
 * non-negative values, as they count in unsigned nanoseconds.
 */
#include "runner/text.hpp"

#include <charconv>
#include <cstdint>

namespace runner {
namespace {

// Length of the valid UTF-8 sequence at the start of bytes, or 0 when it does not start with one.
// For an invalid start, *maximal_subpart receives the length of the maximal subpart that the
// decoder replaces with one U+FFFD (at least 1).
std::size_t valid_sequence_length(std::string_view bytes, std::size_t* maximal_subpart) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  *maximal_subpart = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  // The second byte's range narrows for four leads: E0 and F0 would otherwise allow overlong
  // forms, ED surrogates, and F4 values above U+10FFFF. Leads C0, C1 and F5 upwards can start no
  // valid sequence.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // For E2 82 41 the byte 41 fails at i = 2, so the subpart is 2: lossy_utf8 writes one U+FFFD and
  // continues at the letter A.
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) {
      *maximal_subpart = i;
      return 0;
    }
    const unsigned char next = byte(i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) {
      *maximal_subpart = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t subpart = 0;
    const std::size_t length = valid_sequence_length(bytes, &subpart);
    if (length == 0) {
      return false;
    }
    bytes.remove_prefix(length);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t subpart = 0;
    const std::size_t length = valid_sequence_length(bytes, &subpart);
    if (length == 0) {
      text.append("\xEF\xBF\xBD");
      bytes.remove_prefix(subpart);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

std::string shortest_decimal(double value) {
  char buffer[512];
  // A finite double in fixed notation needs fewer than 512 characters, so the conversion always
  // fits.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                    std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string duration_seconds_text(Nanos duration) {
  const auto count = static_cast<std::uint64_t>(duration.count());
  const double seconds = static_cast<double>(count / 1'000'000'000u) +
                         static_cast<double>(count % 1'000'000'000u) / 1e9;
  return shortest_decimal(seconds);
}

std::string seconds_with_decimals(Nanos duration, int decimals) {
  // Integer rounding to the nearest unit of the last decimal; a value exactly halfway rounds up.
  std::uint64_t unit = 1'000'000'000;
  // decimals must lie in 0 to 9; a tenth division would make unit 0, the divisor below.
  for (int i = 0; i < decimals; ++i) {
    unit /= 10;
  }
  const auto count = static_cast<std::uint64_t>(duration.count());
  // Rounding comes before the split, so it can carry into the seconds: 1,999,600,000 ns with three
  // decimals gives 2000 units and "2.000s".
  const std::uint64_t units = (count + unit / 2) / unit;
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) {
    scale *= 10;
  }
  std::string text = std::to_string(units / scale);
  if (decimals > 0) {
    std::string fraction = std::to_string(units % scale);
    text += '.';
    // Restores leading zeros: 4 units of a thousandth become "004".
    text.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
    text += fraction;
  }
  return text + "s";
}

}  // namespace runner
