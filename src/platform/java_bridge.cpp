/*
 * Reads in-memory rows by cursor rules: an access checks first that the cursor is open, then, for
 * a cell, the row position and the column; a broken rule ends in a JavaException with the stored
 * stack trace.
 */
#include "platform/java_bridge.h"

namespace quillfen {

void JavaCursorRows::Raise(const std::string& description) const {
  throw JavaException(description, stackTrace_);
}

void JavaCursorRows::RequireOpen() const {
  if (closed_) {
    Raise(
        "android.database.StaleDataException: Attempted to access a cursor after it has been "
        "closed.");
  }
}

bool JavaCursorRows::MoveToFirst() {
  RequireOpen();
  // With no rows the position is -1, so a later GetString raises.
  position_ = rows_.empty() ? -1 : 0;
  return !rows_.empty();
}

std::optional<std::string> JavaCursorRows::GetString(int column) const {
  RequireOpen();
  if (position_ < 0 || static_cast<std::size_t>(position_) >= rows_.size()) {
    Raise("android.database.CursorIndexOutOfBoundsException: Index " + std::to_string(position_) +
          " requested, with a size of " + std::to_string(rows_.size()));
  }
  // The bound is columnCount_, not the row's length: with two columns and a one-cell row, column 1
  // is null and column 2 raises.
  if (column < 0 || static_cast<std::size_t>(column) >= columnCount_) {
    Raise("java.lang.IllegalStateException: Couldn't read row " + std::to_string(position_) +
          ", col " + std::to_string(column) + " from CursorWindow.");
  }
  const Row& row = rows_[static_cast<std::size_t>(position_)];
  const auto index = static_cast<std::size_t>(column);
  return index < row.size() ? row[index] : std::nullopt;
}

}  // namespace quillfen
