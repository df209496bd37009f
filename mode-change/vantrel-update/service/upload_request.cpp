/*
 * Decodes the protobuf wire format by hand over a list of byte pieces: a Cursor walks the pieces
 * as one stream, readUploadRequest reads tags and keeps the two known fields as views or text, and
 * skipValue steps over every other field, recursing into groups up to a fixed depth. Malformed
 * input ends in an Error rather than a partial request.
 */
#include "upload_request.h"

#include <cstdint>
#include <optional>

namespace vantrel::update {
namespace {

constexpr std::uint32_t kBundleField = 1;
constexpr std::uint32_t kFilenameField = 2;
// Bounds skipValue's recursion: a group opened at depth 100 is refused, so deeply nested input
// cannot exhaust the stack.
constexpr int kMaxGroupDepth = 100;

enum WireType : std::uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// Reads bytes across the pieces without copying them.
class Cursor {
 public:
  explicit Cursor(const std::vector<std::string_view>& pieces) : pieces_(pieces) { settle(); }

  bool atEnd() const { return piece_ == pieces_.size(); }

  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    // Seven bits per byte, least significant first: bytes 0x96 0x01 give 0x16 | (1 << 7) = 150.
    for (int shift = 0; shift < 64; shift += 7) {
      if (atEnd()) return std::nullopt;
      const auto byte = static_cast<std::uint8_t>(pieces_[piece_][offset_]);
      advance(1);
      // At shift 63 only one bit of the 64 is left, so a tenth byte above 1 would overflow.
      if (shift == 63 && byte > 1) return std::nullopt;  // more than 64 bits
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  // Moves past `count` bytes, handing each piece of them to `take` (if given); false when the
  // message ends first.
  template <typename Take>
  bool pass(std::uint64_t count, Take take) {
    while (count > 0) {
      if (atEnd()) return false;
      const std::string_view rest = pieces_[piece_].substr(offset_);
      // Takes the rest of the current piece or the remaining count, whichever is smaller, so one
      // field may span several pieces.
      const std::size_t n = rest.size() < count ? rest.size() : static_cast<std::size_t>(count);
      take(rest.substr(0, n));
      advance(n);
      count -= n;
    }
    return true;
  }

  bool skip(std::uint64_t count) {
    return pass(count, [](std::string_view) {});
  }

 private:
  void advance(std::size_t n) {
    offset_ += n;
    settle();
  }
  // Steps over finished and empty pieces.
  void settle() {
    // Keeps the cursor off empty and finished pieces, so atEnd is true exactly when no bytes
    // remain.
    while (piece_ < pieces_.size() && offset_ >= pieces_[piece_].size()) {
      ++piece_;
      offset_ = 0;
    }
  }

  const std::vector<std::string_view>& pieces_;
  std::size_t piece_ = 0;
  std::size_t offset_ = 0;
};

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      // The lead byte sets the sequence length, the lowest code point that length may encode, and
      // the lead's payload bits.
      length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF, and UTF-16
    // surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

utils::Error malformed(const std::string& what) {
  return utils::Error("malformed Upload request: " + what);
}

// Skips the value of a field of the given wire type (a group up to its matching end).
std::optional<utils::Error> skipValue(Cursor& in, std::uint32_t wireType, std::uint64_t field,
                                      int depth) {
  switch (wireType) {
    case kVarint:
      if (!in.varint()) return malformed("truncated varint");
      return std::nullopt;
    case kFixed64:
      if (!in.skip(8)) return malformed("truncated fixed64");
      return std::nullopt;
    case kFixed32:
      if (!in.skip(4)) return malformed("truncated fixed32");
      return std::nullopt;
    case kLengthDelimited: {
      const auto length = in.varint();
      if (!length || !in.skip(*length)) return malformed("truncated length-delimited field");
      return std::nullopt;
    }
    case kStartGroup: {
      if (depth >= kMaxGroupDepth) return malformed("groups nested too deeply");
      for (;;) {
        const auto tag = in.varint();
        if (!tag) return malformed("unterminated group");
        // A tag packs the field number above three wire-type bits: tag 0x0B is field 1, wire type
        // 3.
        const auto innerType = static_cast<std::uint32_t>(*tag & 7);
        const std::uint64_t innerField = *tag >> 3;
        if (innerType == kEndGroup) {
          // The end tag must carry the number of the group it closes.
          if (innerField != field) return malformed("mismatched end of group");
          return std::nullopt;
        }
        if (innerField == 0) return malformed("field number 0");
        if (auto error = skipValue(in, innerType, innerField, depth + 1)) return error;
      }
    }
    default:
      return malformed("invalid wire type " + std::to_string(wireType));
  }
}

}  // namespace

std::size_t UploadRequest::bundleSize() const {
  std::size_t size = 0;
  for (std::string_view piece : bundle) size += piece.size();
  return size;
}

utils::Result<UploadRequest> readUploadRequest(const std::vector<std::string_view>& pieces) {
  UploadRequest request;
  Cursor in(pieces);
  while (!in.atEnd()) {
    const auto tag = in.varint();
    if (!tag) return malformed("truncated tag");
    const std::uint64_t field = *tag >> 3;
    const auto wireType = static_cast<std::uint32_t>(*tag & 7);
    // Field numbers run from 1 to 2^29 - 1.
    if (field == 0 || field > 0x1FFFFFFF) return malformed("invalid field number");
    // Fields 1 and 2 are read only when length-delimited; with another wire type they are skipped
    // like unknown fields.
    if (wireType == kLengthDelimited && (field == kBundleField || field == kFilenameField)) {
      const auto length = in.varint();
      if (!length) return malformed("truncated length");
      bool complete = false;
      if (field == kBundleField) {
        request.hasBundle = true;
        // Clearing first makes the last occurrence win, as the message parser does.
        request.bundle.clear();
        complete = in.pass(*length, [&](std::string_view part) { request.bundle.push_back(part); });
      } else {
        request.filename.clear();
        complete = in.pass(*length, [&](std::string_view part) { request.filename.append(part); });
      }
      // The declared length ran past the end of the bytes.
      if (!complete) return malformed("field " + std::to_string(field) + " is cut short");
      continue;
    }
    if (wireType == kEndGroup) return malformed("end of group outside a group");
    if (auto error = skipValue(in, wireType, field, 0)) return *error;
  }
  // Checked once at the end, because only the last filename counts.
  if (!isValidUtf8(request.filename)) return malformed("the file name is not valid UTF-8");
  return request;
}

UploadRequest viewUpload(const service::Upload& upload) {
  UploadRequest request;
  request.filename = upload.filename();
  request.hasBundle = !upload.bundle().empty();
  if (request.hasBundle) request.bundle.push_back(upload.bundle());
  return request;
}

}  // namespace vantrel::update
