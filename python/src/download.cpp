// ROM file information and downloads over a connection, with progress reported to Python.
//
// The library's progress callback is one per process, so downloads of the package take turns.
// The callback runs on the downloading thread (the caller's): it takes the GIL to call the
// progress function and to take Python's signals. An exception there (Ctrl-C among them)
// cannot stop the library's procedure directly; the callback closes the connection's
// interface instead, as a program that ends would, so the procedure's next step fails at once,
// and the exception is raised when the download returns. The connection is closed then. A
// close() from another thread stops a download the same way.
#include <cstring>
#include <mutex>

#include "connection.h"
#include "errors.h"
#include "field_values.h"
#include "merovan/download.h"
#include "merovan/errors.h"
#include "merovan/interface.h"
#include "wide_text.h"

namespace py = pybind11;

namespace merovan::python {

namespace {

std::mutex g_download_turn;

struct DownloadContext {
  Connection* connection = nullptr;
  py::object progress;                       // None or a callable (sent, total)
  std::optional<py::error_already_set> error;
  bool stop = false;
};

void report_progress(tagMVINTF* conn, std::int32_t sent, std::int32_t total, void* context) {
  auto* c = static_cast<DownloadContext*>(context);
  if (c == nullptr || c->stop) return;
  if (c->connection->closed()) {  // close() from another thread
    c->stop = true;
    InterfaceClose(conn);
    return;
  }
  {
    py::gil_scoped_acquire gil;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!c->progress.is_none()) c->progress(sent, total);
    } catch (py::error_already_set& e) {
      c->error.emplace(std::move(e));
      c->stop = true;
    }
  }
  if (c->stop) InterfaceClose(conn);
}

std::string code_page_text(const char* text, std::size_t units) {
  const std::size_t n = strnlen(text, units);
  return to_utf8(decode_code_page(reinterpret_cast<const std::uint8_t*>(text), n));
}

// (kind, kind name, load address, version or None, build or None, protocol id or None).
py::tuple rom_info(const std::string& path) {
  const std::u16string wide = to_wide(path);
  tagIMPINFO info{};
  info.mask = IMPINFO_ALL;
  int found = 0;
  {
    py::gil_scoped_release release;
    found = GetIMPInfo(wide.c_str(), &info);
  }
  if (found != 1)
    fail_library(ErrorKind::Download, path + " is not a ROM file that can be read", E_FAIL,
                 MVWERR_DOWNLOAD_FILE_NOT_FOUND);
  const std::string version = code_page_text(info.version, sizeof info.version);
  py::object build = py::none(), protocol = py::none();
  if ((info.mask & IMPINFO_BUILD) != 0) build = py::str(code_page_text(info.build, sizeof info.build));
  if ((info.mask & IMPINFO_PROTOCOL_ID) != 0) protocol = py::int_(info.protocolId);
  return py::make_tuple(info.kind, to_str(info.kindName == nullptr ? u"" : info.kindName),
                        info.loadAddress, version.empty() ? py::object(py::none()) : py::str(version),
                        build, protocol);
}

void download(Connection& connection, const std::string& path, py::object progress) {
  const std::u16string wide = to_wide(path);
  DownloadContext context;
  context.connection = &connection;
  context.progress = std::move(progress);
  HRESULT hr = S_OK;
  DWORD code = 0;
  {
    py::gil_scoped_release release;
    std::lock_guard turnOfProcess(g_download_turn);
    Connection::Turn turn(connection);
    const DOWNLOADPROGRESSPROC previous = SetDownloadProgressCallback(report_progress, &context);
    hr = DownloadToMerovan(turn.record(), wide.c_str());
    code = GetLastMVWError(turn.record());
    SetDownloadProgressCallback(previous, nullptr);
  }
  if (context.stop) {
    connection.close();
    if (context.error) throw std::move(*context.error);
    fail(ErrorKind::ConnectionClosed, "the connection was closed during the download");
  }
  if (FAILED(hr)) fail_library(ErrorKind::Download, "the download of " + path + " failed", hr, code);
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace

void register_download(py::module_& m) {
  m.def("_rom_info", &rom_info, py::arg("path"));
  m.def("_download", &download, py::arg("connection"), py::arg("path"), py::arg("progress"));
}

}  // namespace merovan::python
