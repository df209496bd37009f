// The trace log, observed through the debugger output channel redirected to a file.
#include "merovan/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "merovan/platform/debugout.h"
#include "merovan/platform/sync.h"

namespace {

// Set in main before RUN_ALL_TESTS, and read by new_lines for every test.
std::filesystem::path g_output;

// The lines written to the channel since the last call.
std::vector<std::string> new_lines() {
  // The byte offset already returned persists across calls, so each test sees only the output
  // written since the previous read.
  static std::size_t consumed = 0;
  std::ifstream in(g_output, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str().substr(consumed);
  consumed += text.size();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // Fails when the text read does not end with a newline, so a half-written line is caught.
  EXPECT_EQ(start, text.size()) << "a line without its line end";
  return lines;
}

// The text after the "%08x: %d: " prefix, checked to be this thread's.
std::string message_of(const std::string& line) {
  // Group 1 is an eight-digit hex thread id and group 2 a possibly negative number; the message
  // text follows the prefix.
  static const std::regex prefix("^([0-9a-f]{8}): (-?[0-9]+): ");
  std::smatch match;
  if (!std::regex_search(line, match, prefix)) {
    ADD_FAILURE() << "no prefix: " << line;
    return {};
  }
  char id[16];
  // The id is formatted the same way as the log prefix, so every checked line must come from the
  // calling thread.
  std::snprintf(id, sizeof id, "%08x", merovan::platform::current_thread_id());
  EXPECT_EQ(match[1].str(), id);
  return match.suffix();
}

// Before any SetVerbosity call the threshold behaves as -1, so this test must run before the tests
// that call SetVerbosity.
TEST(WriteLog, NothingIsWrittenBeforeSetVerbosity) {
  EXPECT_EQ(WriteLog(0, u"hidden"), 0);
  EXPECT_EQ(WriteLog(-1, u"shown at -1"), 0);  // -1 <= -1
  const auto lines = new_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(message_of(lines[0]), "shown at -1");
}

// A line is written when level <= verbosity. At verbosity 3, levels 3 and 0 appear and 5 and 4 do
// not.
TEST(WriteLog, LevelsAgainstVerbosity) {
  struct Case {
    int verbosity;
    std::vector<int> levels;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {3, {3, 5, 0, 4}, {"level 3", "level 0"}},
      {5, {3, 5, 6}, {"level 3", "level 5"}},
      {-5, {-6, -5, -4, 0}, {"level -6", "level -5"}},  // signed comparison
  };
  for (const Case& c : cases) {
    SetVerbosity(c.verbosity);
    for (int level : c.levels) EXPECT_EQ(WriteLog(level, u"level %d", level), 0);
    std::vector<std::string> shown;
    for (const auto& line : new_lines()) shown.push_back(message_of(line));
    EXPECT_EQ(shown, c.shown) << "verbosity " << c.verbosity;
  }
}

TEST(WriteLog, FormatsWideArgumentsAndCutsLongMessages) {
  SetVerbosity(5);
  // %s takes wide strings. The log writes them as UTF-8, so é appears as the two bytes C3 A9.
  WriteLog(3, u"OpenMerovanConnection(%s, %s)", u"COM3", u"\u00e9t\u00e9");
  WriteLog(5, u"%s", std::u16string(600, u'a').c_str());
  WriteLog(5, u"Could not add the window to the chain\n");
  const auto lines = new_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(message_of(lines[0]), "OpenMerovanConnection(COM3, \xc3\xa9t\xc3\xa9)");
  // A 600-unit message is cut to 511 characters.
  EXPECT_EQ(message_of(lines[1]), std::string(511, 'a'));
  EXPECT_EQ(message_of(lines[2]), "Could not add the window to the chain");
  // A message that ends in "\n" leaves an empty line behind it, because the log adds its own line
  // end.
  EXPECT_EQ(lines[3], "");  // the message's own line end, then the log's
}

// Four threads each write 300 lines of 200 repeated letters. Every line must arrive whole, with
// its own letter throughout.
TEST(WriteLog, LinesOfSeveralThreadsNeverMix) {
  SetVerbosity(5);
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::u16string body(200, static_cast<char16_t>(u'A' + t));
      for (int i = 0; i < kLines; ++i) WriteLog(5, u"%d %s", i, body.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  // One letter followed by \2{199} matches exactly 200 copies of that letter; a line mixing two
  // threads fails the match.
  const std::regex whole("^[0-9a-f]{8}: -?[0-9]+: ([0-9]+) ([A-D])\\2{199}$");
  std::map<char, int> perThread;
  for (const auto& line : new_lines()) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    ++perThread[match[2].str()[0]];
  }
  EXPECT_EQ(perThread, (std::map<char, int>{{'A', kLines}, {'B', kLines}, {'C', kLines}, {'D', kLines}}));
}

// Even at verbosity 5, SERVERLOG adds nothing to the channel.
TEST(ServerLog, DiscardsItsLines) {
  SetVerbosity(5);
  SERVERLOG(u"InterfaceClose on %s has completed and closed all threads", u"COM3");
  EXPECT_TRUE(new_lines().empty());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The channel is chosen at the first output of the process: point it at a fresh file.
  g_output = std::filesystem::temp_directory_path() /
             ("merovan-log-test-" + std::to_string(::getpid()) + ".txt");
  // Deletes any leftover file, so new_lines starts from an empty channel at offset zero.
  std::filesystem::remove(g_output);
  // Must run before RUN_ALL_TESTS, since the channel is fixed at the process's first output.
  setenv(merovan::platform::kDebugOutputVariable, g_output.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  // The file is deleted whether or not the tests passed.
  std::filesystem::remove(g_output);
  return result;
}
