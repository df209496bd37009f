// Frame: one framed message as bytes (header and payload), the unit that connections send and
// receive and that messages are parsed from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "merovan/frame.h"

namespace merovan::python {

class Frame {
 public:
  // Takes bytes that already form a whole frame: markers, header checksum and length field
  // must be right (FrameError otherwise).
  explicit Frame(std::vector<std::uint8_t> bytes);

  // Bytes whose markers, length and checksum are filled in here (the header's other bytes and
  // the payload are kept): at least the 12 header bytes, at most the largest frame.
  static Frame completed(std::vector<std::uint8_t> bytes);

  // A frame from the library (a frame it received or composed); trusted as it is.
  static Frame adopt(const limp_msg* frame);
  static Frame adopt(std::vector<std::uint8_t> bytes) { return Frame(Trusted{}, std::move(bytes)); }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const limp_msg* frame() const { return reinterpret_cast<const limp_msg*>(bytes_.data()); }
  const limp_hdr& header() const { return frame()->hdr; }

 private:
  struct Trusted {};
  Frame(Trusted, std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes_;
};

// The bytes of a bytes-like Python object.
std::vector<std::uint8_t> buffer_bytes(pybind11::handle object);

// A Frame from a Frame, a Message (composed) or bytes-like (checked as Frame(bytes) does).
Frame frame_of(pybind11::handle object);

void register_frame(pybind11::module_& m, pybind11::class_<Frame>& cls);

}  // namespace merovan::python
