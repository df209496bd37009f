// merovan._merovan: the extension module under the Python package merovan. The package's
// __init__.py re-exports what is public; the classes call themselves merovan.<Name>.
#include <pybind11/pybind11.h>

#include "connection.h"
#include "errors.h"
#include "frame.h"
#include "message.h"
#include "schemas.h"

namespace py = pybind11;

namespace merovan::python {
void register_download(py::module_& m);
void register_discovery(py::module_& m);
}  // namespace merovan::python

PYBIND11_MODULE(_merovan, m) {
  using namespace merovan::python;
  m.doc() = "The extension module of the merovan package (import merovan instead).";
  register_errors(m);

  // Every class first, so that each signature names the others by their public names.
  py::class_<Frame> frame(m, "Frame");
  py::class_<Message> message(m, "Message");
  py::class_<Field> field(m, "Field");
  py::class_<Connection> connection(m, "Connection");
  py::class_<SchemaDocument> schema(m, "SchemaDocument");
  for (py::handle cls : {py::handle(frame), py::handle(message), py::handle(field), py::handle(connection),
                         py::handle(schema)})
    cls.attr("__module__") = "merovan";

  register_frame(m, frame);
  register_message(m, message, field);
  register_connection(m, connection);
  register_schemas(m, schema);
  register_download(m);
  register_discovery(m);

  register_builtin_schema();
}
