// Failures of the package, carried to Python as the exception hierarchy of merovan._errors:
// each names its kind, the library's HRESULT and last error code where the library gave them,
// and a message; the translator adds the library's text of the code.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "merovan/hresult.h"
#include "merovan/win_types.h"

namespace merovan::python {

// The Python classes, by name in merovan._errors.
enum class ErrorKind {
  Link,              // LinkError
  ConnectionClosed,  // ConnectionClosed
  Schema,            // SchemaError
  FieldNotFound,     // FieldNotFound
  FieldValue,        // FieldValueError
  Frame,             // FrameError
  Download,          // DownloadError
};

class Failure : public std::runtime_error {
 public:
  Failure(ErrorKind kind, const std::string& message, std::optional<HRESULT> hresult,
          DWORD lastError)
      : std::runtime_error(message), kind(kind), hresult(hresult), lastError(lastError) {}
  ErrorKind kind;
  std::optional<HRESULT> hresult;
  DWORD lastError;
};

// A failure the package found itself (no library result).
[[noreturn]] void fail(ErrorKind kind, const std::string& message);

// A failure of a library call: its HRESULT and the last error code it recorded (0: none).
// The message is `what`, followed by the library's text of the code when it has one.
[[noreturn]] void fail_library(ErrorKind kind, const std::string& what, HRESULT hr,
                               DWORD lastError);

// The library's text of an error code; empty for a code it does not know.
std::string error_text(DWORD code);

// "0x%08X" of an HRESULT.
std::string hresult_text(HRESULT hr);

// Registers the translator of Failure; the classes come from merovan._errors.
void register_errors(pybind11::module_& m);

}  // namespace merovan::python
