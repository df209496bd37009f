/*
 * Holds one framed message as an owned byte vector and registers it as a Python class. Bytes
 * coming from Python pass the checking constructor, which verifies the markers, header checksum
 * and length field. Frame::completed and Frame::build instead fill those in through limp_build.
 * Frames taken from the library use adopt and the private Trusted constructor, which skips the
 * checks. All accessors read the header in place from the start of the byte vector, so the vector
 * is never shorter than the header.
 */
#include "frame.h"

#include <cstdio>
#include <cstring>

#include "errors.h"
#include "message.h"

namespace py = pybind11;

namespace merovan::python {

namespace {

std::string hex_byte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

}  // namespace

Frame::Frame(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
  // The size check must come first, because limp_verify and limp_len read the header.
  if (bytes_.size() < kLimpHeaderSize)
    fail(ErrorKind::Frame, "a frame has at least 12 bytes, not " + std::to_string(bytes_.size()));
  const int verified = limp_verify(frame());
  // limp_verify's sign separates the two failures: a negative result means a bad marker, a
  // positive one a bad checksum.
  if (verified < 0) fail(ErrorKind::Frame, "the frame's start or end marker is wrong");
  if (verified > 0) fail(ErrorKind::Frame, "the frame's header checksum is wrong");
  // The header's length must equal the byte count exactly, so trailing or missing bytes are
  // rejected.
  if (limp_len(frame()) != bytes_.size())
    fail(ErrorKind::Frame, "the frame's length field says " + std::to_string(limp_len(frame())) +
                               " bytes, but it has " + std::to_string(bytes_.size()));
}

Frame Frame::completed(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < kLimpHeaderSize || bytes.size() > kLimpMaxFrame)
    fail(ErrorKind::Frame, "a frame has 12 to " + std::to_string(kLimpMaxFrame) + " bytes, not " +
                               std::to_string(bytes.size()));
  auto* dst = reinterpret_cast<limp_msg*>(bytes.data());
  // The frame's own header is passed as the source, so its code, class and other header bytes are
  // kept while the markers, length and checksum are written.
  limp_build(dst, &dst->hdr, bytes.data() + kLimpHeaderSize, bytes.size() - kLimpHeaderSize);
  return Frame(Trusted{}, std::move(bytes));
}

Frame Frame::adopt(const limp_msg* frame) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(frame);
  // The frame's length is read from its own header, and that many bytes are copied.
  return Frame(Trusted{}, std::vector<std::uint8_t>(p, p + limp_len(frame)));
}

std::vector<std::uint8_t> buffer_bytes(py::handle object) {
  // bytes take a direct copy. Other objects go through the buffer protocol.
  if (PyBytes_Check(object.ptr())) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object.ptr()));
    return {p, p + PyBytes_GET_SIZE(object.ptr())};
  }
  if (!PyObject_CheckBuffer(object.ptr()))
    throw py::type_error("expected bytes, a bytes-like object or a Frame, not " +
                         std::string(py::str(py::type::of(object).attr("__name__"))));
  Py_buffer view;
  // A C-contiguous view is requested, and objects that cannot provide one raise the Python error
  // that was set. The view is released after the copy.
  if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0)
    throw py::error_already_set();
  const auto* p = static_cast<const std::uint8_t*>(view.buf);
  std::vector<std::uint8_t> out(p, p + view.len);
  PyBuffer_Release(&view);
  return out;
}

Frame frame_of(py::handle object) {
  // A Frame argument is copied; a Message is composed into a frame.
  if (py::isinstance<Frame>(object)) return object.cast<const Frame&>();
  if (py::isinstance<Message>(object)) return object.cast<Message&>().to_frame();
  return Frame(buffer_bytes(object));
}

void register_frame(py::module_&, py::class_<Frame>& cls) {
  cls.doc() =
      "One frame: the 12-byte header (start marker, length, end marker, header checksum, code,\n"
      "class, User_Defined) followed by the payload.\n\n"
      "Frame(data) takes bytes that already form a whole frame and checks their markers,\n"
      "header checksum and length field (FrameError otherwise). Frame(data, complete=True)\n"
      "fills in the markers, length and checksum itself, as the merovan command's send does.\n"
      "Frames are immutable; bytes(frame) gives the bytes.";
  cls.def(py::init([](const py::buffer& data, bool complete) {
            std::vector<std::uint8_t> bytes = buffer_bytes(data);
            // complete chooses between filling in the header and checking it as given.
            return complete ? Frame::completed(std::move(bytes)) : Frame(std::move(bytes));
          }),
          py::arg("data"), py::kw_only(), py::arg("complete") = false);
  cls.def_static(
      "build",
      [](unsigned msgClass, unsigned code, const py::buffer& payload, unsigned userDefined,
         unsigned byte2, unsigned byte3) {
        // Each value goes into a single header byte, except user_defined, which takes 16 bits.
        if (msgClass > 0xFF || code > 0xFF || byte2 > 0xFF || byte3 > 0xFF)
          throw py::value_error("class, code and header bytes are 0 to 255");
        if (userDefined > 0xFFFF) throw py::value_error("user_defined is 0 to 65535");
        std::vector<std::uint8_t> data = buffer_bytes(payload);
        if (data.size() > kLimpMaxPayload)
          throw py::value_error("a payload has at most " + std::to_string(kLimpMaxPayload) +
                                " bytes");
        std::vector<std::uint8_t> bytes(kLimpHeaderSize + data.size());
        limp_hdr hdr{};
        hdr.byte2 = static_cast<BYTE>(byte2);
        hdr.byte3 = static_cast<BYTE>(byte3);
        hdr.code = static_cast<BYTE>(code);
        hdr.msgClass = static_cast<BYTE>(msgClass);
        limp_set_user_defined(&hdr, static_cast<WORD>(userDefined));
        limp_build(reinterpret_cast<limp_msg*>(bytes.data()), &hdr, data.data(), data.size());
        // completed runs limp_build again over these bytes and enforces the size limits.
        return Frame::completed(std::move(bytes));
      },
      py::arg("msg_class"), py::arg("code"), py::arg("payload") = py::bytes(), py::kw_only(),
      py::arg("user_defined") = 0, py::arg("byte2") = 2, py::arg("byte3") = 0xFF,
      "A frame of that class and code around the payload, with markers, length and checksum\n"
      "filled in; header bytes 2 and 3 are 2 and 0xFF as in every frame the library sends.");
  cls.def_static(
      "from_hex",
      [](const std::string& text, bool complete) {
        std::vector<std::uint8_t> bytes;
        int high = -1;
        // Digits are paired into bytes. A separator is allowed only between pairs, so "2 1" raises
        // an error while "21 00" gives two bytes.
        for (char c : text) {
          int v = -1;
          if (c >= '0' && c <= '9') v = c - '0';
          else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
          else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
          else if (c == ' ' || c == ':' || c == '-' || c == '_' || c == '\t' || c == '\n') {
            if (high >= 0) throw py::value_error("a hexadecimal digit stands alone in the text");
            continue;
          } else {
            throw py::value_error(std::string("not a hexadecimal digit: '") + c + "'");
          }
          if (high < 0) {
            high = v;
          } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
          }
        }
        // A trailing single digit, as in "210", cannot form a byte.
        if (high >= 0) throw py::value_error("an odd number of hexadecimal digits");
        return complete ? Frame::completed(std::move(bytes)) : Frame(std::move(bytes));
      },
      py::arg("text"), py::kw_only(), py::arg("complete") = false,
      "A frame from hexadecimal text such as \"21 00 02 FF 00 04 7E 5C 08 00 00 00\" (spaces,\n"
      "':', '-' or '_' may separate the bytes).");
  cls.def_property_readonly(
      "msg_class", [](const Frame& f) { return f.header().msgClass; }, "The message class (byte 9).");
  cls.def_property_readonly(
      "code", [](const Frame& f) { return f.header().code; }, "The message code (byte 8).");
  cls.def_property_readonly(
      "user_defined", [](const Frame& f) { return limp_user_defined(&f.header()); },
      "The 16-bit User_Defined word (bytes 10 and 11); a connection's sends carry its send\n"
      "counter there.");
  cls.def_property_readonly(
      "length", [](const Frame& f) { return limp_length_field(&f.header()); },
      "The header's length field: 4 + the payload's length.");
  cls.def_property_readonly(
      "byte2", [](const Frame& f) { return f.header().byte2; }, "Header byte 2 (2 in frames the library sends).");
  cls.def_property_readonly(
      "byte3", [](const Frame& f) { return f.header().byte3; }, "Header byte 3 (0xFF in frames the library sends).");
  cls.def_property_readonly(
      "header",
      [](const Frame& f) {
        return py::bytes(reinterpret_cast<const char*>(f.bytes().data()), kLimpHeaderSize);
      },
      "The 12 header bytes.");
  cls.def_property_readonly(
      "payload",
      [](const Frame& f) {
        return py::bytes(reinterpret_cast<const char*>(f.bytes().data()) + kLimpHeaderSize,
                         f.bytes().size() - kLimpHeaderSize);
      },
      "The bytes after the header.");
  cls.def("__bytes__", [](const Frame& f) {
    return py::bytes(reinterpret_cast<const char*>(f.bytes().data()), f.bytes().size());
  });
  cls.def("__len__", [](const Frame& f) { return f.bytes().size(); });
  cls.def("__eq__", [](const Frame& a, py::handle b) -> py::object {
    // Returning NotImplemented lets Python try the other operand's comparison.
    if (!py::isinstance<Frame>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(a.bytes() == b.cast<const Frame&>().bytes());
  });
  cls.def("__hash__", [](const Frame& f) {
    // The hash uses the same bytes as equality, so equal frames hash equally.
    return py::hash(py::bytes(reinterpret_cast<const char*>(f.bytes().data()), f.bytes().size()));
  });
  cls.def(
      "hex",
      [](const Frame& f, const std::string& sep) {
        std::string out;
        char digits[4];
        for (std::size_t i = 0; i < f.bytes().size(); ++i) {
          // The separator goes between bytes only, with none before the first or after the last.
          if (i != 0) out += sep;
          std::snprintf(digits, sizeof digits, "%02X", f.bytes()[i]);
          out += digits;
        }
        return out;
      },
      py::arg("sep") = " ", "The bytes as upper-case hexadecimal digits, separated by sep.");
  cls.def("__repr__", [](const Frame& f) {
    // This cannot underflow, because every Frame holds at least the header. A one-byte payload
    // reads "1 payload byte".
    const std::size_t payload = f.bytes().size() - kLimpHeaderSize;
    char user[8];
    std::snprintf(user, sizeof user, "0x%04X", limp_user_defined(&f.header()));
    return "<Frame class " + hex_byte(f.header().msgClass) + " code " +
           hex_byte(f.header().code) + " user_defined " + user + ", " +
           std::to_string(payload) + " payload byte" + (payload == 1 ? "" : "s") + ">";
  });
}

}  // namespace merovan::python
