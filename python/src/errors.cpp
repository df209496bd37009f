/*
 * Builds the package's Failure exceptions, turning a library result into a message, and registers
 * the translator that raises each Failure as its class from merovan._errors. fail and fail_library
 * only throw. The translator then builds the Python exception from the Failure's kind, HRESULT and
 * last error code, and looks up the library's text of that code again for the exception's text
 * argument.
 */
#include "errors.h"

#include <cstdio>

#include "merovan/bstr.h"
#include "merovan/errors.h"
#include "wide_text.h"

namespace py = pybind11;

namespace merovan::python {

void fail(ErrorKind kind, const std::string& message) {
  throw Failure(kind, message, std::nullopt, 0);
}

void fail_library(ErrorKind kind, const std::string& what, HRESULT hr, DWORD lastError) {
  std::string message = what;
  // A last error of 0 means none, so the lookup is skipped and the message ends with the HRESULT
  // instead; hr -1, for example, gives ' (HRESULT 0xFFFFFFFF)'.
  const std::string text = lastError != 0 ? error_text(lastError) : std::string();
  if (!text.empty()) {
    message += ": " + text;
  } else {
    message += " (HRESULT " + hresult_text(hr) + ")";
  }
  throw Failure(kind, message, hr, lastError);
}

std::string error_text(DWORD code) {
  BSTR text = nullptr;
  // A failed lookup or a missing string gives an empty text, which callers take as no text; a
  // string that was found is freed once it is copied to UTF-8.
  if (LookupMVWErrorDescription(code, &text) == 0 || text == nullptr) return {};
  std::string utf8 = to_utf8(std::u16string_view(text, SysStringLen(text)));
  SysFreeString(text);
  return utf8;
}

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

void register_errors(py::module_& m) {
  // The classes live in a pure Python module so that they carry their documentation and
  // type hints; the extension only raises them.
  auto classes = py::module_::import("merovan._errors");
  m.attr("_errors") = classes;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Failure& f) {
      // Indexed by the ErrorKind value, so the order must follow the enum's declaration: Link is
      // 0, Download is 6.
      static const char* const names[] = {"LinkError",       "ConnectionClosed", "SchemaError",
                                          "FieldNotFound",   "FieldValueError",  "FrameError",
                                          "DownloadError"};
      py::gil_scoped_acquire gil;
      auto errors = py::module_::import("merovan._errors");
      py::object cls = errors.attr(names[static_cast<int>(f.kind)]);
      py::object hresult = py::none();
      // The cast to uint32 makes a failing HRESULT reach Python as a positive number, the same
      // digits hresult_text prints.
      if (f.hresult) hresult = py::int_(static_cast<std::uint32_t>(*f.hresult));
      const std::string text = f.lastError != 0 ? error_text(f.lastError) : std::string();
      py::object instance =
          cls(py::str(f.what()), py::arg("hresult") = hresult,
              py::arg("last_error") = f.lastError,
              py::arg("text") = text.empty() ? py::object(py::none()) : py::object(py::str(text)));
      // Setting the instance as the pending Python error ends the translation; an exception other
      // than Failure is not caught here and passes on to the next translator.
      PyErr_SetObject(cls.ptr(), instance.ptr());
    }
  });
}

}  // namespace merovan::python
