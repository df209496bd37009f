// Instance texts (the XML form of one message) as the merovan tool reads and writes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::tool {

// The frame bytes of an instance text (UTF-8), with markers, length and checksum filled in;
// none, with *error saying why in a sentence, when it does not convert. What the schema engine
// says on the way (a value it could not read, say) is put into *notices, in words.
std::optional<std::vector<BYTE>> frame_from_instance(const std::string& text, std::string* error,
                                                     std::vector<std::string>* notices = nullptr);

// The instance text (UTF-8) of a frame whose length the caller has checked; none, with
// *error saying why, when it cannot be written.
std::optional<std::string> instance_from_frame(const std::vector<BYTE>& frame, std::string* error);

// True when text, after leading white space, starts an XML document.
bool looks_like_xml(const std::string& text);

// The whole content of a file, or of standard input for "-"; none when it cannot be read.
std::optional<std::string> read_input(const std::string& path);

}  // namespace merovan::tool
