// UTF-16 and UTF-8: the system speaks the one, the runner the other; every text crosses here.
#include "runner/platform/windows/host.hpp"

namespace runner::platform {

// ---- text ----------------------------------------------------------------------------------

namespace {

// Does no checking of its own: a lone surrogate falls in the three-byte branch and is encoded like
// any other value, which narrow relies on.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// An unpaired surrogate is kept as its own three bytes instead of being replaced, so widen with
// surrogates kept gives the same unit back.
std::string narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char16_t>(wide[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i then skips
        // the low half.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

std::string narrow(const wchar_t* wide, std::size_t length) {
  return narrow(std::wstring_view(wide, length));
}

// A malformed sequence costs one U+FFFD and one byte, then decoding resumes at the next byte: E2
// 82 41 gives two U+FFFD and an A.
std::wstring widen(std::string_view text, Surrogates surrogates) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (lead < 0x80) {
      c = lead;
    } else {
      const std::size_t need = lead >= 0xF8   ? 0
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 0;
      // A sequence cut off by the end of the text fails here, before its missing bytes are read.
      if (need > 0 && i + need <= text.size()) {
        // Keeps the lead's payload bits: with need 3 the mask is 0x0F, so E2 leaves 2.
        char32_t value = lead & (0x7F >> need);
        bool valid = true;
        for (std::size_t k = 1; k < need; ++k) {
          if ((byte(i + k) & 0xC0) != 0x80) {
            valid = false;
            break;
          }
          value = (value << 6) | (byte(i + k) & 0x3F);
        }
        // Indexed by sequence length, to reject overlong forms: C0 80 decodes to 0, below the 0x80
        // that two bytes require.
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
        if (valid && value >= smallest[need] && value <= 0x10FFFF &&
            !(surrogate && surrogates == Surrogates::replace)) {
          c = value;
          length = need;
        }
      }
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
    i += length;
  }
  return out;
}

}  // namespace runner::platform
