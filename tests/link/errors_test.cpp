/*
 * Checks the library's error texts, its last-error storage and the error record it publishes per
 * thread. LookupMVWErrorDescription is compared code by code with a table written out here, so a
 * changed text fails the test. SetLastMVWError stores a code under an owner pointer or, for null,
 * in one slot shared by all threads, and GetLastMVWError reads either back. Each non-zero set also
 * leaves a record on the calling thread that take_thread_error returns once and then clears, so
 * tests drain it first.
 */
#include "merovan/errors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "merovan/hresult.h"
#include "merovan/platform/errorinfo.h"

namespace {

namespace mp = merovan::platform;

// The table the application's texts depend on, written out independently of the library's.
const std::map<DWORD, std::u16string> kTexts = {
    {0, u"No error"},
    {1, u"The serial port is currently in use"},
    {2, u"A Merovan could not be found at this provided address"},
    {3, u"The connection attempt timed out"},
    {4, u"The connection attempt received no response"},
    {5, u"The provided address was invalid"},
    {7, u"The Merovan connection is not open"},
    {8, u"The connection passed in is invalid"},
    {9, u"The Merovan failed to reset"},
    {10, u"The message could not be sent to the Merovan"},
    {13, u"The message parser could not find a required XML file"},
    {14, u"The message parser could not find a message of the type you requested"},
    {15, u"The message parser could not find a required XSLT file"},
    {16, u"The message parser was unable to load provided XML, possibly because it is malformed"},
    {17, u"The enumeration contained an invalid character"},
    {18, u"The instance XML is missing an array element"},
    {19, u"The protocol interface failed to initialize"},
    {20, u"The requested file could not be found for download"},
    {21, u"The requested file was corrupt and could not be downloaded"},
    {22, u"The download operation could not finish"},
    {23, u"The Merovan did not respond to download queries"},
    {24, u"The file specified is already present on the Merovan"},
    {25, u"The Merovan rejected the download operation"},
    {26, u"The download cannot start because a download is already in progress"},
    {27, u"The DSP failed to start"},
    {28, u"Not enough RAM to execute the protocol"},
    {29, u"Version mismatch for the protocol"},
    {30, u"Other error executing the channel"},
    {31, u"A field by this name was not found in this message"},
    {32, u"A value has not been assigned to this field"},
    {33, u"A value has not been assigned to the switch for this union"},
    {34, u"A union case was not found for the switch value"},
    {35, u"A field of this type cannot have its value set"},
    {36, u"A property specific to field lists was invoked on a field which is not a field list"},
    {37, u"This field list is not indexable"},
    {38, u"A variable list must be set to an array"},
    {39, u"A fieldlist has been passed when a field was expected"},
    {40, u"The index is out of range"},
    {41, u"This field does not have any additional text"},
};

// Codes 0 to 63 cover the table and the gaps in it (6, 11, 12 and everything above 41); a gap must
// give 0 and leave text null.
TEST(LookupMVWErrorDescription, KnowsExactlyTheTableCodes) {
  ASSERT_EQ(kTexts.size(), 39u);
  for (DWORD code = 0; code < 64; ++code) {
    SCOPED_TRACE(code);
    BSTR text = nullptr;
    const auto expected = kTexts.find(code);
    if (expected == kTexts.end()) {
      EXPECT_EQ(LookupMVWErrorDescription(code, &text), 0);
      EXPECT_EQ(text, nullptr);
      continue;
    }
    ASSERT_EQ(LookupMVWErrorDescription(code, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), expected->second);
    // The string's length prefix must match the text, not just its characters.
    EXPECT_EQ(SysStringLen(text), expected->second.size());  // the length prefix
    SysFreeString(text);
  }
}

TEST(LookupMVWErrorDescription, LeavesTheOutputAloneOnFailure) {
  WCHAR marker[] = u"untouched";
  BSTR text = marker;
  EXPECT_EQ(LookupMVWErrorDescription(6, &text), 0);
  EXPECT_EQ(text, marker);
  // A null output pointer fails even for code 9, which has a text.
  EXPECT_EQ(LookupMVWErrorDescription(9, nullptr), 0);
  EXPECT_EQ(LookupMVWErrorDescription(0xFFFFFFFF, &text), 0);
}

TEST(LastError, PerOwnerEntriesAndTheSharedSlot) {
  // Any address serves as an owner; two ints give two distinct keys.
  int recordA = 0, recordB = 0;
  EXPECT_EQ(GetLastMVWError(&recordA), 0u);  // a fresh owner

  SetLastMVWError(&recordA, MVWERR_RESET_FAILED);
  SetLastMVWError(&recordB, MVWERR_SEND_FAILED);
  // A null owner writes the shared slot, which the no-argument GetLastMVWError also reads.
  SetLastMVWError(nullptr, MVWERR_NO_RESPONSE);
  EXPECT_EQ(GetLastMVWError(&recordA), 9u);
  EXPECT_EQ(GetLastMVWError(&recordB), 10u);
  EXPECT_EQ(GetLastMVWError(nullptr), 4u);
  EXPECT_EQ(GetLastMVWError(), 4u);

  // Setting 0 for one owner leaves the other owner and the shared slot as they were.
  SetLastMVWError(&recordA, 0);  // clears that owner only
  EXPECT_EQ(GetLastMVWError(&recordA), 0u);
  EXPECT_EQ(GetLastMVWError(&recordB), 10u);
  EXPECT_EQ(GetLastMVWError(), 4u);
}

TEST(LastError, TheSharedSlotIsSeenByEveryThread) {
  // A code set on another thread is read here, and one set here is read there.
  std::thread([] { SetLastMVWError(nullptr, MVWERR_NO_RESPONSE); }).join();
  EXPECT_EQ(GetLastMVWError(), 4u);
  DWORD seen = 0;
  SetLastMVWError(nullptr, MVWERR_INVALID_ADDRESS);
  std::thread([&] { seen = GetLastMVWError(); }).join();
  EXPECT_EQ(seen, 5u);
}

TEST(LastError, MatchesTheHresultOfTheCode) {
  // The low 16 bits, 0x000E, are 14, the code of MVWERR_MESSAGE_TYPE_NOT_FOUND in the table above.
  EXPECT_EQ(MVW_HRESULT(MVWERR_MESSAGE_TYPE_NOT_FOUND), static_cast<HRESULT>(0x8044000E));
}

TEST(ThreadErrorRecord, DescribesANonZeroCodeOnTheRecordingThread) {
  // Takes any record an earlier test left on this thread, so the one checked below comes from this
  // set.
  mp::take_thread_error();
  int record = 0;
  SetLastMVWError(&record, MVWERR_MESSAGE_TYPE_NOT_FOUND);

  bool otherThreadHasOne = true;
  // The record belongs to the thread that set the code, so a fresh thread finds none.
  std::thread([&] { otherThreadHasOne = mp::take_thread_error() != nullptr; }).join();
  EXPECT_FALSE(otherThreadHasOne);

  auto error = mp::take_thread_error();
  ASSERT_NE(error, nullptr);
  const mp::Guid library = {0x8A3F6D21, 0x4C7B, 0x4E19,
                            {0xB5, 0xD2, 0x93, 0xE0, 0xA7, 0xC1, 0xF4, 0x56}};
  EXPECT_EQ(error->guid, library);
  EXPECT_EQ(std::u16string(error->source), u"Merovan Type Library");
  // The description is the table's text for code 14, and helpContext repeats the code.
  EXPECT_EQ(std::u16string(error->description), kTexts.at(14));
  EXPECT_EQ(SysStringLen(error->description), kTexts.at(14).size());
  EXPECT_EQ(std::u16string(error->helpFile), u"Merovan.hlp");
  EXPECT_EQ(error->helpContext, 14u);
  EXPECT_EQ(mp::take_thread_error(), nullptr);  // taking it cleared it
}

TEST(ThreadErrorRecord, CodeZeroPublishesNothingAndUnknownCodesHaveNoDescription) {
  mp::take_thread_error();
  SetLastMVWError(nullptr, 0);
  EXPECT_EQ(mp::take_thread_error(), nullptr);

  // Code 6 has no text, yet it still publishes a record with a null description and helpContext 6,
  // and it is stored in the shared slot.
  SetLastMVWError(nullptr, 6);
  auto error = mp::take_thread_error();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->description, nullptr);
  EXPECT_EQ(error->helpContext, 6u);
  EXPECT_EQ(GetLastMVWError(), 6u);
}

}  // namespace
