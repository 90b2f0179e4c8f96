#pragma once
// The property every show-file text must keep, shared by the fuzzer and the mutation test: the
// reader returns for any text without throwing, and a project it accepts, once written and
// printed, reads again without warnings and prints to the same bytes a second time.

#include <optional>
#include <string>
#include <string_view>

namespace korvo::test {

// No value when the property holds; otherwise what broke.
std::optional<std::string> projectRoundTripFault(std::string_view text);

} // namespace korvo::test
