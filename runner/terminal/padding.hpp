#pragma once
// Padding in terminal capabilities: "$<5>", "$<2*/>" and the like ask for a delay after the
// bytes around them, which terminals that need it get from the output routine, not from
// expansion. The report never delays, so what it writes leaves them out.

#include <string>
#include <string_view>

namespace runner {

// The bytes without their padding, read as ncurses' output routine reads them
// when it does not delay: "$<", then digits and at most one "." with digits (at least one digit
// or the "."), then any of "*" and "/", then one more byte, normally ">", all dropped. A "$<" not
// followed by a digit or ".", or with no ">" after it before a NUL, stays as it is; so does a
// "$" followed by anything else, together with that byte.
std::string drop_padding(std::string_view bytes);

}  // namespace runner
