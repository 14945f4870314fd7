#pragma once
// How the checks print values, part of <dorvane/test.hpp>. The templates here only choose how a
// value is printed; the text is built by the runner's library (Printer), so that a test source
// parses no more than declarations of the standard library's strings and streams. The standard
// types are recognised by their members (has_value, index, count and period, tuple_size, begin
// and end), so none of their headers is needed here either.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace dorvane::detail {

// Appends the text of values to a buffer of the runner's.
class Printer {
 public:
  explicit Printer(std::string& text) : text_(&text) {}

  void text(std::string_view raw);
  void quoted(std::string_view text);  // in the quoted form of the notices
  void character(char c);              // 'c', escaped as in the quoted form
  void number(long long value);
  void number(unsigned long long value);
  void floating(double value);  // the shortest text that reads back as the value
  void floating(float value);
  void floating(long double value);
  void address(const void* pointer);  // 0x..., or nullptr
  void byte(unsigned char value);     // 0x2a
  void enumerator(const char* mangled_type, long long value, std::string_view name);
  void enumerator(const char* mangled_type, unsigned long long value, std::string_view name);
  void duration(long double count, bool integral, std::intmax_t num, std::intmax_t den);
  void unprintable(const char* mangled_type);
  // Through an operator<< or dorvane_print of the value's own, with a stream of the runner's.
  void streamed(void (*write)(std::ostream&, const void*), const void* value);

 private:
  std::string* text_;
};

// A value and how to print it, without its type.
struct Shown {
  const void* value;
  void (*print)(Printer&, const void*);
};

template <typename T>
void print(Printer& out, const T& value);

template <typename T>
void print_erased(Printer& out, const void* value) {
  print(out, *static_cast<const T*>(value));
}

template <typename T>
Shown shown(const T& value) {
  return Shown{&value, &print_erased<T>};
}

// ---- what kind of value

template <typename T>
concept CString = std::is_same_v < std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>,
char > &&std::is_pointer_v<std::decay_t<T>>;

template <typename T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;

template <typename T>
concept Number = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                 !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
                 !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;

// A printing function of the user's, found through the value's namespaces:
//   void dorvane_print(std::ostream& out, const Point& p);
template <typename T>
concept HasDorvanePrint = requires(std::ostream& out, const T& value) {
  dorvane_print(out, value);
};

template <typename T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

template <typename T>
concept OptionalLike = requires(const T& value) {
  typename T::value_type;
  value.has_value();
  *value;
};

template <typename T>
concept VariantLike = requires(const T& value) {
  value.index();
  value.valueless_by_exception();
};

template <typename T>
concept DurationLike = requires(const T& value) {
  typename T::rep;
  T::period::num;
  T::period::den;
  value.count();
};

template <typename T>
concept TupleLike = requires {
  std::tuple_size<T>::value;
};

template <typename T>
concept Range = std::is_array_v<T> || requires(const T& value) {
  value.begin();
  value.end();
};

template <typename T>
concept MapLike = Range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};

// ---- enumerators by name

// The name of the enumerator V, from the compiler's name of this function, or empty when V names
// none.
template <auto V>
constexpr std::string_view enumerator_name() {
#if defined(__GNUC__) || defined(__clang__)
  const std::string_view text = __PRETTY_FUNCTION__;
  // "... [with auto V = ns::Colour::red; ...]" (GCC) or "... [V = ns::Colour::red]" (Clang); a
  // value without a name shows as a cast, "(ns::Colour)7".
  const std::size_t start = text.find("V = ");
  if (start == std::string_view::npos) {
    return {};
  }
  std::string_view value = text.substr(start + 4);
  value = value.substr(0, value.find_first_of(";]"));
  if (value.empty() || value.front() == '-' || (value.front() >= '0' && value.front() <= '9')) {
    return {};
  }
  // A cast, "(ns::Colour)7" or "((anonymous namespace)::Colour)7": a number after the last
  // parenthesis. A name has none there.
  const std::size_t close = value.rfind(')');
  if (close != std::string_view::npos && close + 1 < value.size() &&
      value.substr(close + 1).find_first_not_of("-0123456789") == std::string_view::npos) {
    return {};
  }
  const std::size_t colons = value.rfind("::");
  return colons == std::string_view::npos ? value : value.substr(colons + 2);
#else
  return {};
#endif
}

// The names of a scoped enumeration's values 0 to 31, found once per enumeration while compiling.
constexpr std::size_t named_enumerators = 32;
template <typename E, typename Indices = std::make_index_sequence<named_enumerators>>
struct EnumeratorNames;
template <typename E, std::size_t... I>
struct EnumeratorNames<E, std::index_sequence<I...>> {
  static constexpr std::string_view names[] = {enumerator_name<static_cast<E>(I)>()...};
};

template <typename T>
void print_enum(Printer& out, const T& value) {
  using Underlying = std::underlying_type_t<T>;
  constexpr bool scoped = !std::is_convertible_v<T, Underlying>;
  std::string_view name;
  if constexpr (scoped) {
    const auto number = static_cast<Underlying>(value);
    if (std::cmp_greater_equal(number, 0) && std::cmp_less(number, named_enumerators)) {
      name = EnumeratorNames<T>::names[static_cast<std::size_t>(number)];
    }
  }
  if constexpr (!scoped) {
    // An unscoped enumeration prints as its number, as it streams.
    if constexpr (std::is_signed_v<Underlying>) {
      out.number(static_cast<long long>(value));
    } else {
      out.number(static_cast<unsigned long long>(value));
    }
  } else if constexpr (std::is_signed_v<Underlying>) {
    out.enumerator(typeid(T).name(), static_cast<long long>(value), name);
  } else {
    out.enumerator(typeid(T).name(), static_cast<unsigned long long>(value), name);
  }
}

// ---- containers

template <typename T>
void print_element(Printer& out, const T& element, bool as_map_entry) {
  if constexpr (TupleLike<T>) {
    if constexpr (std::tuple_size<T>::value == 2) {
      if (as_map_entry) {
        print(out, get<0>(element));
        out.text(": ");
        print(out, get<1>(element));
        return;
      }
    }
  }
  print(out, element);
}

template <typename R>
void print_range(Printer& out, const R& range) {
  constexpr std::size_t shown_elements = 32;
  out.text("{");
  std::size_t count = 0;
  for (const auto& element : range) {
    if (count == shown_elements) {
      out.text(", ...");
      break;
    }
    if (count != 0) {
      out.text(", ");
    }
    print_element(out, element, MapLike<R>);
    ++count;
  }
  out.text("}");
}

template <typename T, std::size_t... I>
void print_tuple(Printer& out, const T& value, std::index_sequence<I...>) {
  out.text("(");
  ((out.text(I == 0 ? "" : ", "), print(out, get<I>(value))), ...);
  out.text(")");
}

template <typename T>
void stream_value(std::ostream& out, const void* value) {
  out << *static_cast<const T*>(value);
}

template <typename T>
void dorvane_print_value(std::ostream& out, const void* value) {
  dorvane_print(out, *static_cast<const T*>(value));
}

template <typename T>
void print(Printer& out, const T& value) {
  if constexpr (HasDorvanePrint<T>) {
    out.streamed(&dorvane_print_value<T>, &value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.text(value ? "true" : "false");
  } else if constexpr (std::is_same_v<T, char>) {
    out.character(value);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    out.text("nullptr");
  } else if constexpr (std::is_pointer_v<T> && CString<T>) {
    if (value == nullptr) {
      out.text("nullptr");
    } else {
      out.quoted(std::string_view(value));
    }
  } else if constexpr (TextLike<T>) {
    out.quoted(std::string_view(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    out.floating(value);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      out.number(static_cast<long long>(value));
    } else {
      out.number(static_cast<unsigned long long>(value));
    }
  } else if constexpr (std::is_same_v<T, std::byte>) {
    out.byte(static_cast<unsigned char>(value));
  } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
    out.text(value == nullptr ? "nullptr" : "<function>");
  } else if constexpr (std::is_pointer_v<T>) {
    out.address(const_cast<const void*>(static_cast<const volatile void*>(value)));
  } else if constexpr (Streamable<T>) {
    out.streamed(&stream_value<T>, &value);
  } else if constexpr (std::is_enum_v<T>) {
    print_enum(out, value);
  } else if constexpr (OptionalLike<T> && !Range<T>) {
    if (value.has_value()) {
      print(out, *value);
    } else {
      out.text("nullopt");
    }
  } else if constexpr (VariantLike<T>) {
    if (value.valueless_by_exception()) {
      out.text("valueless");
    } else {
      visit([&out](const auto& held) { print(out, held); }, value);
    }
  } else if constexpr (DurationLike<T>) {
    out.duration(static_cast<long double>(value.count()), std::is_integral_v<typename T::rep>,
                 T::period::num, T::period::den);
  } else if constexpr (Range<T>) {
    print_range(out, value);
  } else if constexpr (TupleLike<T>) {
    print_tuple(out, value, std::make_index_sequence<std::tuple_size<T>::value>());
  } else {
    out.unprintable(typeid(T).name());
  }
}

// The text of a value as the checks print it, for the runner's own tests.
std::string render(Shown value);
template <typename T, typename Text = std::string>
Text show(const T& value) {
  return render(shown(value));
}

}  // namespace dorvane::detail
