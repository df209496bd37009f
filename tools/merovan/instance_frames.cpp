#include "instance_frames.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "console.h"
#include "merovan/errors.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_compose.h"
#include "merovan/message_convert.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"
#include "merovan/messages/instance_reader.h"
#include "merovan/platform/errorinfo.h"

namespace merovan::tool {

namespace {

// Formats the HRESULT as eight hex digits, for example 0x80004005.
std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The schema engine's diagnostics as a user reads them; lines it has no words for pass as
// they are.
void translate_diagnostics(const std::string& captured, std::vector<std::string>* notices) {
  // Splits the text on '\n' and drops empty lines. A last line without a newline is still taken,
  // because end then becomes the size.
  std::size_t start = 0;
  while (start < captured.size()) {
    std::size_t end = captured.find('\n', start);
    if (end == std::string::npos) end = captured.size();
    const std::string line = captured.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    std::string text = line;
    // rfind at position 0 tests whether the line starts with this prefix. Only this message is
    // reworded.
    if (line.rfind("WSAStringToAddress error", 0) == 0)
      text = "an address field holds no IPv4 address (a.b.c.d); 0.0.0.0 is written in its place";
    // Without a notices vector the lines go back to standard error, so no captured diagnostic is
    // lost.
    if (notices != nullptr)
      notices->push_back(text);
    else
      std::cerr << text << "\n";
  }
}

std::optional<std::vector<BYTE>> convert_instance(const std::string& text, std::string* error) {
  if (FAILED(InitMessageParser())) {
    *error = "the message schemas could not be loaded";
    return std::nullopt;
  }
  const std::u16string wide = link::utf8_to_utf16(text);
  // Clears the last error so that the MVWERR_MESSAGE_TYPE_NOT_FOUND test below sees only what this
  // conversion set.
  SetLastMVWError(nullptr, 0);
  PARSEDMESSAGE msg{};
  HRESULT hr = CreateMerovanBinaryMessage(wide.c_str(), &msg);
  // Values the library had to cut or zero (out of range, not a number or an address, longer
  // than their field): the frame would not say what the instance says.
  const std::vector<std::string> notes = messages::TakeInstanceNotes();
  // A message that was built successfully is still refused when notes exist. Only the first note
  // is quoted: three notes give "<first> (and 2 more)".
  if (SUCCEEDED(hr) && !notes.empty()) {
    // The fields are freed on this early return as well as after ConvertMessage.
    FreeFieldList(msg.fields);
    *error = notes.front();
    if (notes.size() > 1) *error += " (and " + std::to_string(notes.size() - 1) + " more)";
    return std::nullopt;
  }
  if (FAILED(hr)) {
    if (hr == MVW_HRESULT(MVWERR_ENUM_INVALID_CHARACTER)) {
      const auto record = platform::take_thread_error();
      *error = record != nullptr && record->description != nullptr
                   ? link::utf16_to_utf8(link::wide_view(record->description))
                   : "a value names no entry of its enumeration";
    } else if (hr == E_NOTIMPL) {
      *error = "the instance has no <message> root element";
    } else if (hr == E_OUTOFMEMORY) {
      *error = "the message needs more than a frame's 8192 bytes";
    } else if (GetLastMVWError(nullptr) == MVWERR_MESSAGE_TYPE_NOT_FOUND) {
      *error = "no schema defines the instance's message";
    } else {
      *error = "the instance is not XML";
    }
    return std::nullopt;
  }
  limp_msg* frame = nullptr;
  hr = ConvertMessage(&msg, &frame);
  // The fields are freed whether or not composing succeeded, because only the frame is used from
  // here on.
  FreeFieldList(msg.fields);
  if (FAILED(hr)) {
    if (hr == E_INVALIDARG) {
      *error = "the message has fewer than the 12 bytes of a frame header (is its <Header> missing?)";
    } else if (hr == E_OUTOFMEMORY) {
      *error = "the message needs more than a frame's 8192 bytes";
    } else if (hr == E_NOTIMPL) {
      *error = "a field of the message cannot be written into a frame (u64, s64, float, or a "
               "union whose selector is missing)";
    } else {
      *error = "the message cannot be composed (" + hresult_text(hr) + ")";
    }
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const BYTE*>(frame);
  // Copies exactly the limp_len bytes of the composed frame.
  std::vector<BYTE> result(bytes, bytes + limp_len(frame));
  // The library's frame is released by wrapping it in an otherwise empty PARSEDMESSAGE and passing
  // that to DestroyMessage.
  PARSEDMESSAGE owner{};
  owner.frame = frame;
  DestroyMessage(&owner);
  return result;
}

}  // namespace

std::optional<std::vector<BYTE>> frame_from_instance(const std::string& text, std::string* error,
                                                     std::vector<std::string>* notices) {
  // Standard error is captured while the conversion runs. Whatever the engine writes there becomes
  // notices, and the conversion's result is returned unchanged.
  OutputCapture diagnostics(OutputCapture::Stream::error);
  auto frame = convert_instance(text, error);
  translate_diagnostics(diagnostics.taken(), notices);
  return frame;
}

std::optional<std::string> instance_from_frame(const std::vector<BYTE>& frame, std::string* error) {
  if (FAILED(InitMessageParser())) {
    *error = "the message schemas could not be loaded";
    return std::nullopt;
  }
  BSTR text = nullptr;
  // The length is not checked here. write_decoded runs frame_problem before calling this.
  const HRESULT hr = ConvertMessage(reinterpret_cast<const limp_msg*>(frame.data()), &text);
  if (FAILED(hr)) {
    *error = hr == E_FAIL ? "a field of the message has no text (u64, s64, float or an unknown "
                            "format), the frame holds bytes that no instance text gives back "
                            "(the line above names the field), or no schema describes its class"
                          : "the frame cannot be written as an instance (" + hresult_text(hr) + ")";
    return std::nullopt;
  }
  // The BSTR is converted to UTF-8 first and then freed.
  std::string utf8 = link::utf16_to_utf8(link::wide_view(text));
  SysFreeString(text);
  return utf8;
}

bool looks_like_xml(const std::string& text) {
  // Skips white space and UTF-8 byte-order-mark bytes. A text that is empty or holds only these
  // characters is not XML.
  const std::size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  return first != std::string::npos && text[first] == '<';
}

std::optional<std::string> read_input(const std::string& path) {
  // Reads standard input to its end, so a file literally named "-" is never opened.
  if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
  // Opened in binary mode so that the bytes come through unchanged.
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace merovan::tool
