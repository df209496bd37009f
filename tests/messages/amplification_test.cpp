// Instance texts of a few hundred bytes whose shapes multiply (counts of lists of empty
// elements, lists inside lists, bits, templates repeated): each is refused or builds no more
// than an 8192-byte frame can hold, by the records it makes and by the memory it takes.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "merovan/message_instance.h"
#include "message_test_util.h"

namespace merovan::testing {
namespace {

// Matches the class in every message of kAmplifying and in each Instance text.
constexpr BYTE kClass = 0x5B;

#if defined(__SANITIZE_THREAD__)
// The memory bound is scaled under ThreadSanitizer, detected through the GCC macro or Clang's
// __has_feature; every other build uses 1.
constexpr long kAllocatorFactor = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr long kAllocatorFactor = 3;
#else
constexpr long kAllocatorFactor = 1;
#endif
#else
constexpr long kAllocatorFactor = 1;
#endif

// Each Amp_ message multiplies one shape: nested counted lists of empty elements, counted bytes, a
// square of counted lists, bitfields of eight members, fieldlists declared far larger than a
// frame, and a fieldlist repeated by count.
const char* const kAmplifying = R"(<messages>
  <message name="Header">
    <field name="Bytes" size="8" format="dump"/>
    <field name="Code" size="1" format="u8"/>
    <field name="Class" size="1" format="u8"/>
  </message>
  <message name="Amp_Empty"><header><class>0x5B</class><code>0x01</code></header>
    <field name="Count" size="4" format="u32"/>
    <field name="L" format="variablelist:Count">
      <field name="M" format="variablelist:Count">
        <field name="S" format="string"/><field name="D" format="date"/>
        <field name="B" format="bcd"/><field name="X" format="derived:%d:Count"/>
      </field>
    </field>
  </message>
  <message name="Amp_Bytes"><header><class>0x5B</class><code>0x02</code></header>
    <field name="Count" size="4" format="u32"/>
    <field name="L" format="variablelist:Count"><field name="V" size="1" format="u8"/></field>
  </message>
  <message name="Amp_Square"><header><class>0x5B</class><code>0x03</code></header>
    <field name="N" size="2" format="u16"/>
    <field name="L" format="variablelist:N">
      <field name="M" format="variablelist:N"><field name="V" size="1" format="u8"/></field>
    </field>
  </message>
  <message name="Amp_Bits"><header><class>0x5B</class><code>0x04</code></header>
    <field name="Count" size="2" format="u16"/>
    <field name="L" format="variablelist:Count">
      <field name="B" size="1" format="bitfield">
        <field name="b0" size="1" format="u8"/><field name="b1" size="1" format="u8"/>
        <field name="b2" size="1" format="u8"/><field name="b3" size="1" format="u8"/>
        <field name="b4" size="1" format="u8"/><field name="b5" size="1" format="u8"/>
        <field name="b6" size="1" format="u8"/><field name="b7" size="1" format="u8"/>
      </field>
    </field>
  </message>
  <message name="Amp_Lists"><header><class>0x5B</class><code>0x05</code></header>
    <field name="P" size="8000" format="fieldlist">
      <field name="Q" size="4000" format="fieldlist"><field name="S" format="string"/></field>
    </field>
    <field name="Big" size="1000000" format="u8"/>
  </message>
  <message name="Amp_Array"><header><class>0x5B</class><code>0x06</code></header>
    <field name="P" size="8000" format="fieldlist">
      <field name="V" size="1" format="u8"/>
    </field>
  </message>
</messages>)";

// The class is written as hex text while the code goes through to_string as decimal, e.g. code 2
// gives Code value="2".
std::string Instance(const std::string& name, int code, const std::string& body) {
  return "<message name=\"" + name + "\"><Header><Class value=\"0x5B\"/><Code value=\"" +
         std::to_string(code) + "\"/></Header>" + body + "</message>";
}

// Counts each node and, for FIELD_FIELDLIST nodes, their children recursively; a null list gives
// 0, and a list of two nodes, one a fieldlist with three children, gives 5.
std::size_t Records(const PARSEDFIELD* f) {
  std::size_t n = 0;
  for (; f != nullptr; f = f->next) {
    ++n;
    if (f->kind == FIELD_FIELDLIST) n += Records(f->value.pChildren);
  }
  return n;
}

// The process's resident and peak resident memory in kB; the peak can be reset to the present.
long StatusKb(const char* key) {
  // Returns the number after the key, e.g. a line "VmRSS:   1234 kB" gives 1234, since stol skips
  // the spaces and stops at " kB"; -1 when no line has the key.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}
bool ResetPeak() {
  // Writing 5 to clear_refs resets VmHWM to the present resident size on Linux; if the file cannot
  // be opened or written, the flush fails and the result is false.
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  return static_cast<bool>(refs.flush());
}

class AmplificationTest : public ::testing::Test {
 protected:
  // The schema is registered once for the whole suite, under kClass.
  static void SetUpTestSuite() { RegisterSchema(kClass, kAmplifying); }
};

TEST_F(AmplificationTest, SmallTextsBuildNoMoreThanAFrameHolds) {
  // Parsing an 8192-byte frame gives at most ten records a byte (a one-byte bitfield of eight
  // one-bit members as the element of a list).
  constexpr std::size_t kFrameRecords = 8192 * 10 + 1024;
  // Those records, their bytes and the instance document: about 25 MB (ThreadSanitizer's
  // allocator takes about three times as much for the same blocks).
  constexpr long kFramePeakKb = 48 * 1024 * kAllocatorFactor;
  struct Case {
    const char* what;
    std::string text;
    HRESULT hr;
  };
  // Both list levels are counted by Count, so a Count of n asks for n times n inner elements, each
  // of four empty fields.
  const std::string emptyTemplate =
      "<L count=\"Count\"><L index=\"Template\"><M count=\"Count\"><M index=\"Template\">"
      "<S value=\"\"/><D/><B/><X/></M></M></L></L>";
  // Each case pairs a text with the result it must give; e.g. 8100 one-byte elements fit a frame
  // and build, while a billion are refused with E_OUTOFMEMORY.
  const std::vector<Case> cases = {
      {"empty elements counted four billion times, nested",
       Instance("Amp_Empty", 1, "<Count value=\"4000000000\"/>" + emptyTemplate), S_OK},
      {"empty elements counted 700 times, nested",
       Instance("Amp_Empty", 1, "<Count value=\"700\"/>" + emptyTemplate), S_OK},
      {"one-byte elements counted a billion times",
       Instance("Amp_Bytes", 2, "<Count value=\"1000000000\"/><L count=\"Count\"><L index=\"Template\"><V value=\"1\"/></L></L>"),
       E_OUTOFMEMORY},
      {"a frame's worth of one-byte elements",
       Instance("Amp_Bytes", 2, "<Count value=\"8100\"/><L count=\"Count\"><L index=\"Template\"><V value=\"1\"/></L></L>"),
       S_OK},
      {"lists of lists, 90 by 90",
       Instance("Amp_Square", 3, "<N value=\"90\"/><L count=\"N\"><L index=\"Template\"><M count=\"N\"><M index=\"Template\"><V value=\"7\"/></M></M></L></L>"),
       S_OK},
      {"lists of lists, 1000 by 1000",
       Instance("Amp_Square", 3, "<N value=\"1000\"/><L count=\"N\"><L index=\"Template\"><M count=\"N\"><M index=\"Template\"><V value=\"7\"/></M></M></L></L>"),
       E_OUTOFMEMORY},
      {"a bitfield of eight members, 8000 times",
       Instance("Amp_Bits", 4, "<Count value=\"8000\"/><L count=\"Count\"><L index=\"Template\"><B><b0 value=\"1\"/></B></L></L>"),
       S_OK},
      {"a bitfield of eight members, 9000 times",
       Instance("Amp_Bits", 4, "<Count value=\"9000\"/><L count=\"Count\"><L index=\"Template\"><B><b0 value=\"1\"/></B></L></L>"),
       E_OUTOFMEMORY},
      {"lists that take more than a frame", Instance("Amp_Lists", 5, "<P><Q><S value=\"x\"/></Q></P>"),
       E_OUTOFMEMORY},
      {"an array of 8000 lists from one element",
       Instance("Amp_Array", 6, "<P count=\"8000\"><P index=\"0\"><V value=\"1\"/></P></P>"), S_OK},
  };
  // The result of ResetPeak decides whether memory is checked at all; without it only record
  // counts are asserted.
  const bool peakKnown = ResetPeak();
  if (!peakKnown) std::printf("The peak memory cannot be reset here (/proc/self/clear_refs); only records are checked\n");
  std::printf("%-52s %8s %8s %10s %10s\n", "instance", "bytes", "result", "records", "peak kB");
  for (const Case& c : cases) {
    malloc_trim(0);  // memory freed by the case before goes back, so that growth is seen
    ResetPeak();
    // The peak is taken against this resident size, so each figure is how far VmHWM grew during
    // the build or the refused attempt.
    const long before = StatusKb("VmRSS:");
    PARSEDMESSAGE msg{};
    const HRESULT hr = CreateMerovanBinaryMessage(Wide(c.text).c_str(), &msg);
    const long peak = StatusKb("VmHWM:") - before;
    // msg starts zeroed, so a failure that sets no fields counts 0 records.
    const std::size_t records = Records(msg.fields);
    FreeFieldList(msg.fields);
    std::printf("%-52s %8zu %8s %10zu %10ld\n", c.what, c.text.size(),
                SUCCEEDED(hr) ? "built" : hr == E_OUTOFMEMORY ? "refused" : "failed", records, peak);
    // Every text stays under 400 bytes, so all growth is measured from small inputs.
    EXPECT_LT(c.text.size(), 400u) << c.what;
    EXPECT_EQ(hr, c.hr) << c.what;
    // The bound is 8192 × 10 + 1024 = 82944: 8000 eight-member bitfields make about 80000 records
    // and fit, while 9000 would make 90000.
    EXPECT_LE(records, kFrameRecords) << c.what;
    if (peakKnown) {
      EXPECT_LE(peak, kFramePeakKb) << c.what;
    }
  }
}

}  // namespace
}  // namespace merovan::testing
