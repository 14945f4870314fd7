#include "runner/text/text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace runner {
Utf8Step decode_utf8_step(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  Utf8Step step;
  if (lead < 0x80) {
    step.length = 1;
    step.code_point = lead;
    return step;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The allowed range of the second byte excludes overlong forms, surrogates and values above
  // U+10FFFF; later continuation bytes are always 0x80..0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return step;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) {
      step.invalid_length = i;
      return step;
    }
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      step.invalid_length = i;
      return step;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  step.length = length;
  step.code_point = value;
  return step;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8_step(bytes);
    if (step.length == 0) {
      text.append("\xEF\xBF\xBD");
      bytes.remove_prefix(step.invalid_length);
    } else {
      text.append(bytes.substr(0, step.length));
      bytes.remove_prefix(step.length);
    }
  }
  return text;
}

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Whether the step failed only because the bytes ended inside a sequence that may go on.
bool ends_inside_sequence(std::string_view bytes, const Utf8Step& step) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  return step.length == 0 && lead >= 0xC2 && lead <= 0xF4 && step.invalid_length == bytes.size();
}

// The length of the leading run of ASCII bytes, 32 and then eight at a time where it can.
std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i + 32 <= bytes.size()) {
    std::uint64_t words[4];
    std::memcpy(words, bytes.data() + i, 32);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) != 0) {
      break;
    }
    i += 32;
  }
  while (i + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) {
      break;
    }
    i += 8;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) {
    ++i;
  }
  return i;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    at += ascii_prefix(bytes.substr(at));
    if (at == bytes.size()) {
      break;
    }
    const Utf8Step step = decode_utf8_step(bytes.substr(at));
    if (step.length == 0) {
      break;
    }
    at += step.length;
  }
  return at;
}

bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_prefix(bytes) == bytes.size();
}

void LossyUtf8Stream::feed(std::string_view bytes) {
  if (!held_.empty()) {
    // Finish the held sequence with the first bytes of this piece; a sequence is at most 4 long.
    const std::size_t held = held_.size();
    std::string joined = held_ + std::string(bytes.substr(0, 4 - held));
    std::string text;
    std::size_t at = 0;
    while (at < held) {
      const std::string_view rest = std::string_view(joined).substr(at);
      const Utf8Step step = decode_utf8_step(rest);
      if (ends_inside_sequence(rest, step) && joined.size() - held == bytes.size()) {
        // Still unfinished, and this piece has nothing more.
        sink_(text);
        held_ = std::string(rest);
        return;
      }
      if (step.length == 0) {
        text += replacement;
        at += step.invalid_length;
      } else {
        text += rest.substr(0, step.length);
        at += step.length;
      }
    }
    held_.clear();
    if (!text.empty()) {
      sink_(text);
    }
    bytes.remove_prefix(at - held);
  }
  std::size_t run = 0;  // start of the valid bytes not yet handed on
  std::size_t at = 0;
  while (at < bytes.size()) {
    at += ascii_prefix(bytes.substr(at));
    if (at == bytes.size()) {
      break;
    }
    const std::string_view rest = bytes.substr(at);
    const Utf8Step step = decode_utf8_step(rest);
    if (step.length != 0) {
      at += step.length;
      continue;
    }
    if (at > run) {
      sink_(bytes.substr(run, at - run));
    }
    if (ends_inside_sequence(rest, step)) {
      held_ = std::string(rest);
      return;
    }
    sink_(replacement);
    at += step.invalid_length;
    run = at;
  }
  if (at > run) {
    sink_(bytes.substr(run, at - run));
  }
}

void LossyUtf8Stream::finish() {
  if (!held_.empty()) {
    sink_(lossy_utf8(held_));
    held_.clear();
  }
}

std::string shortest_decimal(double value) {
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string duration_seconds_text(Nanos duration) {
  const auto count = static_cast<std::uint64_t>(duration.count());
  // The whole seconds and the fraction apart: the whole seconds convert without rounding.
  const double seconds =
      static_cast<double>(count / 1'000'000'000u) +  // NOLINT(bugprone-integer-division)
      static_cast<double>(count % 1'000'000'000u) / 1e9;
  return shortest_decimal(seconds);
}

std::string seconds_with_decimals(Nanos duration, int decimals) {
  // Integer rounding to the nearest unit of the last decimal; a value exactly halfway rounds up.
  std::uint64_t unit = 1'000'000'000;
  for (int i = 0; i < decimals; ++i) {
    unit /= 10;
  }
  const auto count = static_cast<std::uint64_t>(duration.count());
  const std::uint64_t units = (count + unit / 2) / unit;
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) {
    scale *= 10;
  }
  std::string text = std::to_string(units / scale);
  if (decimals > 0) {
    std::string fraction = std::to_string(units % scale);
    text += '.';
    text.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
    text += fraction;
  }
  return text + "s";
}

}  // namespace runner
