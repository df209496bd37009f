/*
 * Binds a connection to one device for Python: it parses the address into host, transport and
 * port, opens the library's record, and exposes send, receive, reset and close. Every library call
 * runs with the GIL released inside a Turn or Use guard, built from life_ (Turn also from turn_),
 * which refuses a connection that is closing or already released. close() sets closing_ first and
 * then takes life_ exclusively before releasing the record. receive waits in slices of kWaitSlice
 * so that closing, its deadline and Ctrl-C are noticed between calls. Library failures become
 * exceptions through fail_library with the HRESULT and the library's error code.
 */
#include "connection.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "errors.h"
#include "merovan/connection.h"
#include "merovan/errors.h"
#include "message.h"
#include "wide_text.h"

namespace py = pybind11;

namespace merovan::python {

namespace {

// Only ASCII letters are changed, so the result does not depend on the locale.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

bool starts_with_digit(const std::string& text) { return !text.empty() && text[0] >= '0' && text[0] <= '9'; }

struct Target {
  std::string host;       // what the library gets as the address
  std::string transport;  // tcp, udp, serial
  // Stays 0 for a serial line.
  unsigned port = 0;
};

// The address rules: "tcp://A[:PORT]", "udp://A" and "serial://LINE" name their transport; a
// plain address that starts with a digit is an IPv4 address reached over UDP (TCP when the
// transport says so), anything else a serial line (a name under /dev, or a path).
Target target_of(const std::string& address, const std::optional<std::string>& transport,
                 std::optional<unsigned> port) {
  Target t;
  t.host = address;
  std::optional<unsigned> urlPort;
  const std::size_t scheme = address.find("://");
  if (scheme != std::string::npos) {
    t.transport = lower(address.substr(0, scheme));
    t.host = address.substr(scheme + 3);
    if (t.transport != "tcp" && t.transport != "udp" && t.transport != "serial")
      throw py::value_error("unknown transport '" + t.transport + "' in '" + address +
                            "' (tcp://, udp:// or serial://)");
    // Only the last colon counts, and a serial line is never split, so a path keeps every colon.
    const std::size_t colon = t.host.rfind(':');
    if (t.transport != "serial" && colon != std::string::npos) {
      const std::string digits = t.host.substr(colon + 1);
      char* end = nullptr;
      const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
      // "80x" fails the end test and "0" or "99999" the range, each with a ValueError.
      if (digits.empty() || *end != 0 || value == 0 || value > 65535)
        throw py::value_error("'" + digits + "' is not a port number, in '" + address + "'");
      urlPort = static_cast<unsigned>(value);
      t.host = t.host.substr(0, colon);
    }
  }
  if (transport) {
    const std::string asked = lower(*transport);
    if (asked != "tcp" && asked != "udp" && asked != "serial")
      throw py::value_error("transport is 'tcp', 'udp' or 'serial', not '" + *transport + "'");
    // The argument may only confirm a transport the scheme named, never change it.
    if (!t.transport.empty() && t.transport != asked)
      throw py::value_error("the address names " + t.transport + ", the transport " + asked);
    t.transport = asked;
  }
  // With neither a scheme nor an argument, the first character decides.
  if (t.transport.empty()) t.transport = starts_with_digit(t.host) ? "udp" : "serial";
  // A port given both ways must agree; otherwise the argument is used, or failing that the URL's.
  if (urlPort && port && *urlPort != *port)
    throw py::value_error("the address names port " + std::to_string(*urlPort) + ", port says " +
                          std::to_string(*port));
  if (!port) port = urlPort;
  if (t.host.empty()) throw py::value_error("the address is empty");
  if (t.transport == "serial") {
    if (port) throw py::value_error("a serial line has no port");
    // The library keeps 31 characters of an address: a long path to a line (a link under
    // /dev/serial/by-id) is taken by the device it names.
    if (t.host.size() > 31 && t.host[0] == '/') {
      std::error_code ec;
      // canonical resolves links and fails on a missing path, in which case the long name stays
      // and the length check below rejects it.
      const std::filesystem::path real = std::filesystem::canonical(t.host, ec);
      if (!ec) t.host = real.string();
    }
  } else {
    t.port = port.value_or(kMerovanDefaultPort);
    // The argument is unsigned and unchecked until here, so 70000 passed as port is rejected at
    // this point.
    if (t.port == 0 || t.port > 65535) throw py::value_error("a port is 1 to 65535");
  }
  // The length is checked on the host alone, after the scheme and port are stripped and any link
  // resolved.
  if (t.host.size() > 31)
    throw py::value_error("the library takes addresses of at most 31 characters: '" + t.host + "'");
  return t;
}

std::string describe(const std::string& transport, const std::string& host, unsigned port) {
  if (transport == "serial") return host;
  return transport + "://" + host + ":" + std::to_string(port);
}

}  // namespace

// None and +inf mean no limit and -inf is rejected; otherwise the value rounds up to whole
// milliseconds, so 0.0001 s waits 1 ms, capped at 1e12 ms to keep the conversion in range.
std::optional<std::chrono::milliseconds> wait_of(std::optional<double> seconds) {
  if (!seconds || std::isinf(*seconds)) {
    if (seconds && *seconds < 0) throw py::value_error("a time-out is not negative");
    return std::nullopt;
  }
  if (std::isnan(*seconds) || *seconds < 0) throw py::value_error("a time-out is 0 or more seconds");
  const double ms = std::ceil(*seconds * 1000.0);
  return std::chrono::milliseconds(ms > 1e12 ? static_cast<long long>(1e12) : static_cast<long long>(ms));
}

Connection::Turn::Turn(Connection& c) : c_(c), life_(c.life_), turn_(c.turn_) {
  if (c.closing_.load() || c.conn_ == nullptr) fail(ErrorKind::ConnectionClosed, "the connection is closed");
}

Connection::Use::Use(Connection& c) : c_(c), life_(c.life_) {
  if (c.closing_.load() || c.conn_ == nullptr) fail(ErrorKind::ConnectionClosed, "the connection is closed");
}

Connection::Connection(const std::string& address, const std::optional<std::string>& transport,
                       std::optional<unsigned> port, std::optional<double> timeout)
    : address_(address) {
  // The timeout is checked before the address, so an invalid timeout is reported first and no
  // record exists yet.
  set_timeout(timeout);
  const Target t = target_of(address, transport, port);
  transport_ = t.transport;
  host_ = t.host;
  port_ = t.port;
  const std::u16string host = to_wide(t.host);
  // The library chooses the transport from the address itself where that gives the one asked
  // for; otherwise a record of our own names it (and the port), as the merovan command does.
  const bool networkByRule = starts_with_digit(t.host) && t.transport != "serial" &&
                             t.port == kMerovanDefaultPort;
  const bool serialByRule = !starts_with_digit(t.host) && t.transport == "serial";
  tagMVINTF* record = nullptr;
  if (!networkByRule && !serialByRule) {
    // calloc zeroes every field not set below.
    record = static_cast<tagMVINTF*>(std::calloc(1, sizeof(tagMVINTF)));
    if (record == nullptr) throw std::bad_alloc();
    record->transport = t.transport == "tcp" ? MVINTF_TCP : t.transport == "udp" ? MVINTF_UDP : MVINTF_SERIAL;
    // The port is stored with its two bytes swapped: 3000 (0x0BB8) becomes 0xB80B.
    if (t.transport != "serial") record->port = static_cast<WORD>((t.port >> 8 | t.port << 8) & 0xFFFF);
  }
  HRESULT hr = S_OK;
  DWORD code = 0;
  // opened starts as our record, or null, and the call writes the record it opened; on success
  // conn_ keeps that one.
  tagMVINTF* opened = record;
  {
    py::gil_scoped_release release;
    // A serial line passes no protocol name.
    const char16_t* protocol = t.transport == "tcp" ? u"TCP" : t.transport == "udp" ? u"UDP" : nullptr;
    hr = OpenMerovanConnection(host.c_str(), protocol, &opened);
    if (FAILED(hr)) code = GetLastMVWError();
  }
  if (FAILED(hr)) {
    // Our record is freed only on failure; free(nullptr) does nothing when none was built.
    std::free(record);
    fail_library(ErrorKind::Link, "cannot open " + describe(t.transport, t.host, t.port), hr, code);
  }
  conn_ = opened;
}

Connection::~Connection() {
  try {
    close();
  } catch (...) {
    // Nothing can be reported from here; the record is released all the same by close().
  }
}

std::string Connection::target() const { return describe(transport_, host_, port_); }

void Connection::set_timeout(std::optional<double> timeout) {
  // The result is discarded: the call only validates, so an invalid value throws before timeout_
  // changes.
  wait_of(timeout);  // checks it
  timeout_ = timeout;
}

void Connection::release_record() {
  if (conn_ == nullptr) return;
  const HRESULT hr = CloseMerovanConnection(conn_);
  // A reset whose reopening failed leaves the record closed and without its list: the library
  // no longer holds it, and it is ours to release.
  if (hr == E_ABORT && conn_->isOpen == 0 && conn_->msgListLock == 0) std::free(conn_);
  // A null conn_ makes every later guard fail as closed and a second close do nothing.
  conn_ = nullptr;
}

void Connection::close() {
  // closing_ is set before life_ is taken, so a receive looping in slices notices it within one
  // slice and lets go; releasing the GIL lets that thread run meanwhile.
  closing_.store(true);
  py::gil_scoped_release release;
  std::unique_lock lock(life_);
  release_record();
}

void Connection::send(const Frame& frame) {
  HRESULT hr = S_OK;
  DWORD code = 0;
  {
    py::gil_scoped_release release;
    // The guard is built after the GIL is released, so waiting for it never blocks other Python
    // threads; the exception is raised only once the GIL is held again.
    Use use(*this);
    hr = SendToMerovan(use.record(), frame.frame());
    if (FAILED(hr)) code = GetLastMVWError(use.record());
  }
  if (FAILED(hr)) fail_library(ErrorKind::Link, "cannot send to " + target(), hr, code);
}

std::optional<Frame> Connection::receive(std::optional<double> timeout) {
  using clock = std::chrono::steady_clock;
  const std::optional<std::chrono::milliseconds> wait = wait_of(timeout);
  // Without a wait the deadline is the clock's maximum and every slice is a full kWaitSlice.
  const clock::time_point deadline = wait ? clock::now() + *wait : clock::time_point::max();
  // The Turn is taken on the first pass and kept for all slices until receive returns or throws.
  std::optional<Turn> turn;
  while (true) {
    limp_msg* frame = nullptr;
    HRESULT hr = S_OK;
    DWORD code = 0;
    bool last = false;
    {
      py::gil_scoped_release release;
      if (!turn) turn.emplace(*this);
      if (closing_.load()) fail(ErrorKind::ConnectionClosed, "the connection is closed");
      auto slice = kWaitSlice;
      if (wait) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left <= slice) {
          // A deadline already passed gives a zero-millisecond call rather than a negative count.
          slice = std::max(left, std::chrono::milliseconds(0));
          last = true;
        }
      }
      hr = ReceiveFromMerovan(turn->record(), static_cast<DWORD>(slice.count()), &frame);
      if (FAILED(hr)) code = GetLastMVWError(turn->record());
    }
    if (hr == S_OK && frame != nullptr) {
      Frame received = Frame::adopt(frame);
      std::free(frame);
      return received;
    }
    // E_ABORT or a set closing_ both become ConnectionClosed, which __next__ turns into the end of
    // iteration.
    if (hr == E_ABORT || closing_.load()) fail(ErrorKind::ConnectionClosed, "the connection was closed during the receive");
    if (FAILED(hr)) fail_library(ErrorKind::Link, "cannot receive from " + target(), hr, code);
    // Checked with the GIL held once per slice, so a pending Ctrl-C interrupts the wait within one
    // slice.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    // The trimmed slice was the last one and brought nothing: this is the time-out.
    if (last) return std::nullopt;
  }
}

void Connection::reset() {
  HRESULT hr = S_OK;
  DWORD code = 0;
  {
    py::gil_scoped_release release;
    Turn turn(*this);
    hr = ResetMerovan(turn.record());
    if (FAILED(hr)) code = GetLastMVWError(turn.record());
  }
  if (FAILED(hr)) fail_library(ErrorKind::Link, "the reset of " + target() + " failed", hr, code);
  // Signals that arrived during the long reset are raised once it returns.
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

unsigned Connection::send_counter() {
  py::gil_scoped_release release;
  Use use(*this);
  // The counter is read under Use, so a concurrent close cannot release the record during the
  // read.
  return use.record()->sendCounter;
}

void register_connection(py::module_&, py::class_<Connection>& cls) {
  cls.doc() =
      "A connection to one device, opened by the library; a context manager that closes it.\n\n"
      "Connection(address, transport=None, port=None, timeout=1.0)\n\n"
      "address follows the merovan command's rules: 'tcp://192.168.0.5:2729', 'udp://192.168.0.5'\n"
      "or 'serial:///dev/ttyUSB0' name their transport; a plain address that starts with a\n"
      "digit is an IPv4 address reached over UDP (TCP with transport='tcp'), anything else a\n"
      "serial line (a name under /dev such as 'ttyUSB0', or a path). Devices listen on port 2729;\n"
      "port (or ':PORT' in the address) names another. timeout is the default wait of\n"
      "receive() and of iteration, in seconds (None: no limit).\n\n"
      "Iterating over a connection yields the frames it receives until a wait of `timeout`\n"
      "brings none (for ever when timeout is None) or the connection is closed.\n"
      "A failed open raises LinkError with the library's error code and text.";
  cls.def(py::init<const std::string&, const std::optional<std::string>&, std::optional<unsigned>,
                   std::optional<double>>(),
          py::arg("address"), py::arg("transport") = py::none(), py::arg("port") = py::none(),
          py::arg("timeout") = 1.0);
  cls.def("close", &Connection::close,
          "Closes the connection and releases the frames nobody received. A receive waiting on\n"
          "another thread ends with ConnectionClosed. Closing twice does nothing.");
  const char* const sendDoc =
      "Sends a Frame, a Message (composed first) or the bytes of a whole frame. The library\n"
      "stamps the connection's send counter into the copy it sends (User_Defined).";
  // pybind11 tries the overloads in order of registration: a Frame first, then a Message, then any
  // buffer.
  cls.def("send", [](Connection& c, const Frame& frame) { c.send(frame); }, py::arg("frame"), sendDoc);
  cls.def(
      "send", [](Connection& c, const Message& message) { c.send(message.to_frame()); },
      py::arg("message"));
  cls.def(
      "send", [](Connection& c, const py::buffer& data) { c.send(frame_of(data)); }, py::arg("data"));
  cls.def(
      "receive",
      [](Connection& c, std::optional<double> timeout) {
        // An explicit timeout takes precedence; None takes the connection's own, which may itself
        // be None for no limit.
        return c.receive(timeout ? timeout : c.timeout());
      },
      py::arg("timeout") = py::none(),
      "The next received frame, or None when none came within timeout seconds (None: the\n"
      "connection's timeout; math.inf: no limit). Ctrl-C interrupts the wait.");
  cls.def("reset", &Connection::reset,
          "Resets the device: sends the reset command, waits for the device to restart (about 12 s,\n"
          "16 s over TCP), reopens the connection and checks that the device answers the version\n"
          "query. LinkError (\"The Merovan failed to reset\") when it does not.");
  cls.def_property_readonly("address", &Connection::address, "The address as given.");
  cls.def_property_readonly("transport", &Connection::transport, "'tcp', 'udp' or 'serial'.");
  cls.def_property_readonly(
      "port", [](const Connection& c) -> py::object {
        if (c.transport() == "serial") return py::none();
        return py::int_(c.port());
      },
      "The network port (None for a serial line).");
  cls.def_property("timeout", &Connection::timeout, &Connection::set_timeout,
                   "Default wait of receive() and of iteration, in seconds; None waits without limit.");
  cls.def_property_readonly("closed", &Connection::closed, "True once close() was called.");
  cls.def_property_readonly("send_counter", &Connection::send_counter,
                            "The counter the next sent frame carries in User_Defined.");
  cls.def(
      "__enter__", [](Connection& c) -> Connection& { return c; }, py::return_value_policy::reference);
  cls.def("__exit__", [](Connection& c, py::args) {
    c.close();
    // Returning False lets an exception raised in the with-block propagate.
    return false;
  });
  cls.def(
      "__iter__", [](Connection& c) -> Connection& { return c; }, py::return_value_policy::reference);
  cls.def("__next__", [](Connection& c) -> Frame {
    // Iteration ends on a closed connection, on a wait that brings nothing, or when close()
    // interrupts the wait; every other failure propagates.
    if (c.closed()) throw py::stop_iteration();
    std::optional<Frame> frame;
    try {
      frame = c.receive(c.timeout());
    } catch (const Failure& f) {
      if (f.kind == ErrorKind::ConnectionClosed) throw py::stop_iteration();
      throw;
    }
    if (!frame) throw py::stop_iteration();
    return std::move(*frame);
  });
  cls.def("__repr__", [](Connection& c) {
    return "<Connection " + c.target() +
           (c.closed() ? " closed>" : ">");
  });
}

}  // namespace merovan::python
