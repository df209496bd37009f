// Main of the co-installer's test programs: the library's debugger output goes to a file that
// LogCapture reads.
#include <gtest/gtest.h>

#include "log_capture.h"

int main(int argc, char** argv) {
  merovan::test::capture_debug_output();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
