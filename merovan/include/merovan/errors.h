// Library error codes, the last error of an interface or connection, and the codes' texts.
#pragma once

#include "merovan/api.h"
#include "merovan/bstr.h"
#include "merovan/win_types.h"

// The library's error codes (6, 11 and 12 are not used). MVW_HRESULT (hresult.h) turns one into
// the HRESULT that operations returning one report.
inline constexpr DWORD MVWERR_NO_ERROR = 0;
inline constexpr DWORD MVWERR_SERIAL_PORT_IN_USE = 1;
inline constexpr DWORD MVWERR_MEROVAN_NOT_FOUND = 2;
inline constexpr DWORD MVWERR_CONNECT_TIMEOUT = 3;
inline constexpr DWORD MVWERR_NO_RESPONSE = 4;
inline constexpr DWORD MVWERR_INVALID_ADDRESS = 5;
inline constexpr DWORD MVWERR_NOT_OPEN = 7;
inline constexpr DWORD MVWERR_INVALID_CONNECTION = 8;
inline constexpr DWORD MVWERR_RESET_FAILED = 9;
inline constexpr DWORD MVWERR_SEND_FAILED = 10;
inline constexpr DWORD MVWERR_XML_FILE_NOT_FOUND = 13;
inline constexpr DWORD MVWERR_MESSAGE_TYPE_NOT_FOUND = 14;
inline constexpr DWORD MVWERR_XSLT_FILE_NOT_FOUND = 15;
inline constexpr DWORD MVWERR_XML_LOAD_FAILED = 16;
inline constexpr DWORD MVWERR_ENUM_INVALID_CHARACTER = 17;
inline constexpr DWORD MVWERR_INSTANCE_MISSING_ARRAY_ELEMENT = 18;
inline constexpr DWORD MVWERR_PROTOCOL_INIT_FAILED = 19;
inline constexpr DWORD MVWERR_DOWNLOAD_FILE_NOT_FOUND = 20;
inline constexpr DWORD MVWERR_DOWNLOAD_FILE_CORRUPT = 21;
inline constexpr DWORD MVWERR_DOWNLOAD_INCOMPLETE = 22;
inline constexpr DWORD MVWERR_DOWNLOAD_NO_RESPONSE = 23;
inline constexpr DWORD MVWERR_DOWNLOAD_ALREADY_PRESENT = 24;
inline constexpr DWORD MVWERR_DOWNLOAD_REJECTED = 25;
inline constexpr DWORD MVWERR_DOWNLOAD_IN_PROGRESS = 26;
inline constexpr DWORD MVWERR_DSP_START_FAILED = 27;
inline constexpr DWORD MVWERR_PROTOCOL_NO_RAM = 28;
inline constexpr DWORD MVWERR_PROTOCOL_VERSION_MISMATCH = 29;
inline constexpr DWORD MVWERR_CHANNEL_ERROR = 30;
inline constexpr DWORD MVWERR_FIELD_NOT_FOUND = 31;
inline constexpr DWORD MVWERR_FIELD_NO_VALUE = 32;
inline constexpr DWORD MVWERR_UNION_SWITCH_NO_VALUE = 33;
inline constexpr DWORD MVWERR_UNION_CASE_NOT_FOUND = 34;
inline constexpr DWORD MVWERR_FIELD_NOT_SETTABLE = 35;
inline constexpr DWORD MVWERR_NOT_A_FIELD_LIST = 36;
inline constexpr DWORD MVWERR_FIELD_LIST_NOT_INDEXABLE = 37;
inline constexpr DWORD MVWERR_VARIABLE_LIST_NEEDS_ARRAY = 38;
inline constexpr DWORD MVWERR_FIELD_LIST_NOT_EXPECTED = 39;
inline constexpr DWORD MVWERR_INDEX_OUT_OF_RANGE = 40;
inline constexpr DWORD MVWERR_NO_ADDITIONAL_TEXT = 41;

// Records code as the last error of owner (an interface or connection record, used only as an
// identity; null: the slot shared by all threads). A non-zero code also becomes the calling
// thread's error record (source "Merovan Type Library", the code's text, help file
// "Merovan.hlp", help context = code).
MEROVAN_API void SetLastMVWError(void* owner, DWORD code);

// The code last recorded for owner (null: the shared slot); 0 when none was recorded.
MEROVAN_API DWORD GetLastMVWError(void* owner);

// The shared slot's code.
MEROVAN_API DWORD GetLastMVWError();

// For a code of the table and a non-null text: *text = a new string holding the code's text
// (release it with SysFreeString), result 1. Otherwise 0 and *text is left alone.
MEROVAN_API int LookupMVWErrorDescription(DWORD code, BSTR* text);
