// Broadcast discovery of network devices.
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>


#include "merovan/discovery.h"
#include "wide_text.h"

namespace py = pybind11;

namespace merovan::python {

namespace {

// One tuple per device: (address, subnet mask, serial number, identity 1, identity 2,
// hardware address).
py::list discover(unsigned capacity) {
  // Capacity sizes the record buffer handed to the library; 0 or more than 4096 is refused before
  // anything is allocated.
  if (capacity == 0 || capacity > 4096) throw py::value_error("capacity is 1 to 4096");
  std::vector<tagMVDISCINFOW> records(capacity);
  records[0].cbSize = sizeof(tagMVDISCINFOW);
  // count starts at the number of records the buffer holds and is passed by address for the
  // library to set.
  DWORD count = capacity;
  {
    py::gil_scoped_release release;
    DiscoverNetworkMerovansW(records.data(), &count);
  }
  // Checked once the GIL is back, so a Ctrl-C during the blocking search raises KeyboardInterrupt
  // instead of returning a list.
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  py::list devices;
  // Bounded by capacity as well as by count, so a count above the buffer size never reads past the
  // records.
  for (DWORD i = 0; i < count && i < capacity; ++i) {
    const tagMVDISCINFOW& r = records[i];
    // Each text is cut at its first terminator or at its array length (16 units, 18 for the
    // hardware address).
    devices.append(py::make_tuple(to_str(terminated(r.szAddress, 16)), to_str(terminated(r.szSubnetMask, 16)),
                                  r.dwSerialNumber, to_str(terminated(r.szIdentity1, 16)),
                                  to_str(terminated(r.szIdentity2, 16)),
                                  to_str(terminated(r.szMacAddress, 18))));
  }
  return devices;
}

}  // namespace

void register_discovery(py::module_& m) { m.def("_discover", &discover, py::arg("capacity")); }

}  // namespace merovan::python
