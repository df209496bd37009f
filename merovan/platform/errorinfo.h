// Per-thread error records and length-prefixed UTF-16 strings (the system's component error
// objects and their strings).
//
// Each thread has at most one current error record. Setting one replaces the previous one;
// taking it hands it over to the caller and leaves the thread without one, as on the system.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "merovan/bstr.h"

namespace merovan::platform {

// A 128-bit identifier in the system's layout.
struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  friend bool operator==(const Guid&, const Guid&) = default;
};

// A new length-prefixed string holding text (release with free_string or SysFreeString);
// null when memory is short.
BSTR alloc_string(std::u16string_view text);
void free_string(BSTR text);

// The error record: which interface failed, its source, a description, a help file and a help
// context. The record owns its strings.
struct ErrorRecord {
  Guid guid{};
  BSTR source = nullptr;
  BSTR description = nullptr;
  BSTR helpFile = nullptr;
  std::uint32_t helpContext = 0;

  ErrorRecord() = default;
  ErrorRecord(const ErrorRecord&) = delete;
  ErrorRecord& operator=(const ErrorRecord&) = delete;
  ~ErrorRecord();
};

// Makes record the calling thread's current error record (null clears it).
void set_thread_error(std::unique_ptr<ErrorRecord> record);

// Hands over the calling thread's current error record and clears it; null when none.
std::unique_ptr<ErrorRecord> take_thread_error();

}  // namespace merovan::platform
