// Starts, queries and stops two services over and over, as many processes
// and threads at once do in the manager's concurrency test. Answers an empty
// text, or what went wrong.
#pragma once

#include <string>

namespace qn::test {

std::string ChurnServices(const std::u16string& first, const std::u16string& second, int rounds);

}  // namespace qn::test
