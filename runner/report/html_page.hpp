#pragma once
// The fixed parts of the HTML report's page: its style sheet and its script, which draws the
// timeline and the table of all tests from the page's data and runs the name filter.

#include <string_view>

namespace runner {

std::string_view html_page_style();
std::string_view html_page_script();

}  // namespace runner
