// An Upload request read where it lies. The service takes Update requests as the serialized
// bytes that gRPC received (possibly spread over many buffers) and reads the two fields in
// place: the bundle is never copied into a message of its own, only written to its file piece
// by piece. A typed Upload (DiagnosticMode) is viewed the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "update.pb.h"
#include "utils/error.h"

namespace vantrel::update {

struct UploadRequest {
  std::string filename;
  // Whether field 1 was on the wire at all; a present empty bundle is told apart from an
  // absent one.
  bool hasBundle = false;
  // The bundle's bytes in order, as views into the request's own memory.
  std::vector<std::string_view> bundle;

  std::size_t bundleSize() const;
};

// Reads a serialized Upload whose bytes are the concatenation of `pieces`. As the message
// parser does: fields may come in any order, the last occurrence of a field wins, fields of
// other numbers or wire types are skipped, and the file name must be valid UTF-8. Malformed
// encoding is an error.
utils::Result<UploadRequest> readUploadRequest(const std::vector<std::string_view>& pieces);

// The typed message seen the same way (a bundle that is empty counts as absent: proto3 keeps
// no presence for it).
UploadRequest viewUpload(const service::Upload& upload);

}  // namespace vantrel::update
