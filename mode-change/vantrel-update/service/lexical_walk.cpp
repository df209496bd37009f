/*
 * Depth-first, pre-order walk: a path is visited before its children, and a false return from any
 * visit propagates up and ends the whole walk.
 */
#include "lexical_walk.h"

#include <algorithm>
#include <vector>

namespace vantrel::update {
namespace fs = std::filesystem;

bool walkLexical(const fs::path& root, const WalkVisitor& visit) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(root, ec);
  // The status error is passed to the visitor, and that branch goes no deeper.
  if (ec) return visit(root, status, ec);
  if (!visit(root, status, {})) return false;
  if (!fs::is_directory(status)) return true;

  std::vector<fs::path> children;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    children.push_back(it->path());
  // The directory is visited a second time with the read error; entries gathered before it are not
  // walked.
  if (ec) return visit(root, status, ec);
  std::sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  for (const auto& child : children)
    if (!walkLexical(child, visit)) return false;
  return true;
}

}  // namespace vantrel::update
