// The error code table and LookupMVWErrorDescription.
#include <array>

#include "merovan/errors.h"
#include "merovan/link/error_table.h"

namespace merovan::link {
namespace {

// One row of the table: a library error code and the static UTF-16 text that is returned for it.
struct ErrorEntry {
  DWORD code;
  const char16_t* text;
};

// The size is written by hand and must match the number of rows, which is 39 now. One row too many
// fails to compile, and one too few leaves a value-initialized row at the end. Each code should
// appear only once, since the search below stops at the first match.
constexpr std::array<ErrorEntry, 39> kErrorTable = {{
    {MVWERR_NO_ERROR, u"No error"},
    {MVWERR_SERIAL_PORT_IN_USE, u"The serial port is currently in use"},
    {MVWERR_MEROVAN_NOT_FOUND, u"A Merovan could not be found at this provided address"},
    {MVWERR_CONNECT_TIMEOUT, u"The connection attempt timed out"},
    {MVWERR_NO_RESPONSE, u"The connection attempt received no response"},
    {MVWERR_INVALID_ADDRESS, u"The provided address was invalid"},
    {MVWERR_NOT_OPEN, u"The Merovan connection is not open"},
    {MVWERR_INVALID_CONNECTION, u"The connection passed in is invalid"},
    {MVWERR_RESET_FAILED, u"The Merovan failed to reset"},
    {MVWERR_SEND_FAILED, u"The message could not be sent to the Merovan"},
    {MVWERR_XML_FILE_NOT_FOUND, u"The message parser could not find a required XML file"},
    {MVWERR_MESSAGE_TYPE_NOT_FOUND,
     u"The message parser could not find a message of the type you requested"},
    {MVWERR_XSLT_FILE_NOT_FOUND, u"The message parser could not find a required XSLT file"},
    {MVWERR_XML_LOAD_FAILED,
     u"The message parser was unable to load provided XML, possibly because it is malformed"},
    {MVWERR_ENUM_INVALID_CHARACTER, u"The enumeration contained an invalid character"},
    {MVWERR_INSTANCE_MISSING_ARRAY_ELEMENT, u"The instance XML is missing an array element"},
    {MVWERR_PROTOCOL_INIT_FAILED, u"The protocol interface failed to initialize"},
    {MVWERR_DOWNLOAD_FILE_NOT_FOUND, u"The requested file could not be found for download"},
    {MVWERR_DOWNLOAD_FILE_CORRUPT, u"The requested file was corrupt and could not be downloaded"},
    {MVWERR_DOWNLOAD_INCOMPLETE, u"The download operation could not finish"},
    {MVWERR_DOWNLOAD_NO_RESPONSE, u"The Merovan did not respond to download queries"},
    {MVWERR_DOWNLOAD_ALREADY_PRESENT, u"The file specified is already present on the Merovan"},
    {MVWERR_DOWNLOAD_REJECTED, u"The Merovan rejected the download operation"},
    {MVWERR_DOWNLOAD_IN_PROGRESS,
     u"The download cannot start because a download is already in progress"},
    {MVWERR_DSP_START_FAILED, u"The DSP failed to start"},
    {MVWERR_PROTOCOL_NO_RAM, u"Not enough RAM to execute the protocol"},
    {MVWERR_PROTOCOL_VERSION_MISMATCH, u"Version mismatch for the protocol"},
    {MVWERR_CHANNEL_ERROR, u"Other error executing the channel"},
    {MVWERR_FIELD_NOT_FOUND, u"A field by this name was not found in this message"},
    {MVWERR_FIELD_NO_VALUE, u"A value has not been assigned to this field"},
    {MVWERR_UNION_SWITCH_NO_VALUE, u"A value has not been assigned to the switch for this union"},
    {MVWERR_UNION_CASE_NOT_FOUND, u"A union case was not found for the switch value"},
    {MVWERR_FIELD_NOT_SETTABLE, u"A field of this type cannot have its value set"},
    {MVWERR_NOT_A_FIELD_LIST,
     u"A property specific to field lists was invoked on a field which is not a field list"},
    {MVWERR_FIELD_LIST_NOT_INDEXABLE, u"This field list is not indexable"},
    {MVWERR_VARIABLE_LIST_NEEDS_ARRAY, u"A variable list must be set to an array"},
    {MVWERR_FIELD_LIST_NOT_EXPECTED, u"A fieldlist has been passed when a field was expected"},
    {MVWERR_INDEX_OUT_OF_RANGE, u"The index is out of range"},
    {MVWERR_NO_ADDITIONAL_TEXT, u"This field does not have any additional text"},
}};

}  // namespace

// Walks the table from its first row and returns the text of the first row whose code matches. The
// cost grows with the number of rows. The pointer refers to static storage, so the caller must not
// free it.
const char16_t* error_text(DWORD code) {
  for (const ErrorEntry& entry : kErrorTable) {
    if (entry.code == code) return entry.text;
  }
  // Any code without a row gives null rather than a fallback text, and the lookup below turns that
  // into a 0 result.
  return nullptr;
}

}  // namespace merovan::link

// On success, writes a newly allocated copy of the text to *text and returns 1. On any failure,
// returns 0 and leaves *text unchanged. Nothing here keeps or frees the copy, so releasing it
// falls to the caller.
int LookupMVWErrorDescription(DWORD code, BSTR* text) {
  const char16_t* found = merovan::link::error_text(code);
  // Both checks come before the allocation, so an unknown code or a null out-pointer allocates
  // nothing.
  if (found == nullptr || text == nullptr) return 0;
  BSTR copy = merovan::platform::alloc_string(found);
  // A failed allocation returns the same 0 as an unknown code, so the caller cannot tell the two
  // apart.
  if (copy == nullptr) return 0;
  *text = copy;
  return 1;
}
