/*
 * Splits incoming chunks into newline-ended lines. A line that is not finished is carried across
 * feed calls in pending_. Once it outgrows the limit, dropping_ is set, so the line is thrown away
 * as it arrives and reported once when its newline comes.
 */
#include "mcp/line_reader.h"

namespace tarnwick::mcp {

void LineReader::feed(std::string_view bytes, const OnLine& onLine, const OnOversized& onOversized,
                      const std::function<bool()>& keepGoing) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!dropping_) {
      // One byte of slack for a carriage return that the newline will remove.
      if (pending_.size() + piece.size() > limit_ + 1) {
        dropping_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
      } else {
        pending_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);

    if (dropping_) {
      dropping_ = false;
      onOversized();
    } else {
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      if (pending_.size() > limit_) {
        onOversized();
      } else if (!pending_.empty()) {
        onLine(pending_);
      }
      pending_.clear();
    }
    // The bytes left in this chunk are thrown away, not kept for a later feed.
    if (keepGoing && !keepGoing()) return;
  }
}

}  // namespace tarnwick::mcp
