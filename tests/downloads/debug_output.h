// The download tests run with the debugger output channel pointed at a file of their own (the
// private environment's test main does that).
#pragma once

#include <string>

namespace merovan::test {

// Everything the library has written to the debugger output so far.
std::string debug_output();

}  // namespace merovan::test
