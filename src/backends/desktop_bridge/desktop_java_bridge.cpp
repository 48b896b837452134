/*
 * Acts out the Java calls of a content query in plain C++. Objects live in one map under rising
 * numbers, and a reference is such a number, looked up and checked for its kind when a call uses
 * it. A caller goes from the player class to the activity and its resolver, parses a Uri through
 * the Uri class, and queries with both to get a cursor. Errors are thrown at once as
 * JavaException, while a provider's pending exception is kept in separate state until it is
 * cleared.
 */
#include "backends/desktop_bridge/desktop_java_bridge.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace quillfen::backends {
namespace {

constexpr const char* kStackTrace = "\tat quillfen.backends.DesktopJavaBridge";

[[noreturn]] void Raise(const std::string& description) {
  throw JavaException(description, kStackTrace);
}

// The file's text without trailing line breaks, or nothing when there is no such file.
std::optional<std::string> ReadValueFile(const std::filesystem::path& file) {
  std::error_code error;
  // With the error code overload a failed check does not throw but counts as a missing file.
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  // A file that exists but cannot be opened raises, so it is not mistaken for a missing provider.
  if (!in) Raise("java.io.IOException: cannot read the provider's value file");
  // Binary mode keeps the bytes as written, so the loop below strips both characters of a final
  // "\r\n": "abc\r\n" gives "abc". A file of line breaks alone gives an empty value, not a missing
  // one.
  std::string value{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) Raise("java.io.IOException: cannot read the provider's value file");
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

}  // namespace

DesktopJavaBridge::DesktopJavaBridge(DesktopBridgeSettings settings, Log& log)
    : activity_(settings.activity), log_(log) {
  for (DesktopProvider& provider : settings.providers) {
    // The key is a copy, since the provider holding the original is moved in the same call. Of two
    // providers with one URI, the later wins.
    std::string uri = provider.contentUri;
    providers_.insert_or_assign(std::move(uri), std::move(provider));
  }
}

// Numbers are not reused, so a released reference cannot come to name a newer object.
JavaRef DesktopJavaBridge::Add(Object object) {
  const std::int64_t raw = nextRaw_++;
  objects_.emplace(raw, std::move(object));
  return JavaRef{raw};
}

// Null, released and unknown references raise alike; a live one of another kind raises a different
// exception. The result points into the map and holds until that entry is erased; adding others
// does not move it.
DesktopJavaBridge::Object& DesktopJavaBridge::Target(JavaRef ref, Kind kind) {
  const auto found = objects_.find(ref.raw);
  if (ref.IsNull() || found == objects_.end()) Raise("java.lang.NullPointerException");
  if (found->second.kind != kind) Raise("java.lang.IllegalArgumentException: wrong object kind");
  return found->second;
}

JavaRef DesktopJavaBridge::FindClass(const std::string& qualifiedName) {
  if (qualifiedName != kJavaPlayerClass && qualifiedName != kJavaUriClass) {
    Raise("java.lang.ClassNotFoundException: " + qualifiedName);
  }
  return Add({Kind::Class, qualifiedName});
}

JavaRef DesktopJavaBridge::CurrentActivity(JavaRef playerClass) {
  if (Target(playerClass, Kind::Class).text != kJavaPlayerClass)
    Raise("java.lang.NoSuchFieldError: currentActivity");
  // No activity is a null reference, not an error; passing it on to GetContentResolver is what
  // raises.
  if (activity_ == HasRunningActivity::No) return {};
  return Add({Kind::Activity, {}});
}

JavaRef DesktopJavaBridge::GetContentResolver(JavaRef activity) {
  Target(activity, Kind::Activity);
  return Add({Kind::Resolver, {}});
}

JavaRef DesktopJavaBridge::ParseUri(JavaRef uriClass, const std::string& text) {
  if (Target(uriClass, Kind::Class).text != kJavaUriClass)
    Raise("java.lang.NoSuchMethodError: parse");
  return Add({Kind::Uri, text});
}

// The order of checks shows in the result: bad references raise first, an unknown URI gives a null
// cursor whatever the query holds, and only then do unsupported arguments and the configured
// refusal raise.
JavaRef DesktopJavaBridge::Query(JavaRef contentResolver, JavaRef uri, const ContentQuery& query) {
  Target(contentResolver, Kind::Resolver);
  const auto found = providers_.find(Target(uri, Kind::Uri).text);
  if (found == providers_.end()) return {};
  if (query.projection || query.selection || query.selectionArgs || query.sortOrder) {
    Raise(
        "java.lang.UnsupportedOperationException: the desktop provider answers whole tables only");
  }
  const DesktopProvider& provider = found->second;
  if (provider.queryRaises) Raise(*provider.queryRaises);
  Object cursor{Kind::Cursor, {}};
  if (provider.valueFile.empty()) {
    // The cursor gets its own copy, so its position and closed state are not shared with other
    // queries.
    cursor.rows = provider.rows;
    cursor.columnCount = provider.columns.size();
  } else {
    const std::optional<std::string> value = ReadValueFile(provider.valueFile);
    // Returns before the pending exception is set, so a missing file leaves none behind.
    if (!value) return {};
    cursor.rows = {{*value}};
    cursor.columnCount = 1;
  }
  if (provider.queryLeavesPending) pending_ = provider.queryLeavesPending;
  return Add(std::move(cursor));
}

bool DesktopJavaBridge::CursorMoveToFirst(JavaRef cursor) {
  Object& object = Target(cursor, Kind::Cursor);
  if (object.closed)
    Raise(
        "android.database.StaleDataException: Attempted to access a cursor after it has been "
        "closed.");
  // Without rows the position stays before the start, and a later read raises.
  object.position = object.rows.empty() ? -1 : 0;
  return !object.rows.empty();
}

std::optional<std::string> DesktopJavaBridge::CursorGetString(JavaRef cursor, int column) {
  Object& object = Target(cursor, Kind::Cursor);
  if (object.closed)
    Raise(
        "android.database.StaleDataException: Attempted to access a cursor after it has been "
        "closed.");
  if (object.position < 0 || static_cast<std::size_t>(object.position) >= object.rows.size()) {
    Raise("android.database.CursorIndexOutOfBoundsException: Index " +
          std::to_string(object.position) + " requested, with a size of " +
          std::to_string(object.rows.size()));
  }
  const auto& row = object.rows[static_cast<std::size_t>(object.position)];
  // The limit is the declared column count, not the row's length: with columns a and b and a row
  // of one cell, column 1 reads as null and column 2 raises.
  if (column < 0 || static_cast<std::size_t>(column) >= object.columnCount) {
    Raise("java.lang.IllegalStateException: Couldn't read row " + std::to_string(object.position) +
          ", col " + std::to_string(column) + " from CursorWindow.");
  }
  const auto index = static_cast<std::size_t>(column);
  if (index >= row.size()) return std::nullopt;  // a short row's missing cells are null
  return row[index];
}

// The entry stays in the map until Release, so closing twice does no harm.
void DesktopJavaBridge::CursorClose(JavaRef cursor) { Target(cursor, Kind::Cursor).closed = true; }

// Unknown references are ignored, and exception objects are left to DeleteLocalRef.
void DesktopJavaBridge::Release(JavaRef ref) noexcept {
  const auto found = objects_.find(ref.raw);
  if (found != objects_.end() && found->second.kind != Kind::Exception) objects_.erase(found);
}

// Each call adds a new exception object that needs its own DeleteLocalRef; the exception itself
// stays pending until ExceptionClear.
JavaRef DesktopJavaBridge::ExceptionOccurred() {
  return pending_ ? Add({Kind::Exception, *pending_}) : JavaRef{};
}

void DesktopJavaBridge::ExceptionDescribe() {
  if (pending_) log_.Warning(*pending_ + "\n" + kStackTrace);
}

void DesktopJavaBridge::ExceptionClear() { pending_.reset(); }

void DesktopJavaBridge::DeleteLocalRef(JavaRef ref) {
  const auto found = objects_.find(ref.raw);
  if (found != objects_.end() && found->second.kind == Kind::Exception) objects_.erase(found);
}

}  // namespace quillfen::backends
