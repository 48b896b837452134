#pragma once
// The bridge to the Android Java objects that the silent sign-in reads the companion
// app's refresh token through: the running activity, its content resolver, Uri and cursor.
//   ScopedJavaRef uriClass(bridge, bridge.FindClass("android.net.Uri"));

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillfen {

// The class whose static field "currentActivity" holds the running activity.
inline constexpr const char* kJavaPlayerClass = "org.quillfen.player.PlayerActivity";
inline constexpr const char* kJavaUriClass = "android.net.Uri";

// A reference to a Java object or class held by the bridge. `raw` is the reference
// handle as the bridge knows it (what log lines show); 0 is Java's null.
struct JavaRef {
  std::int64_t raw = 0;
  bool IsNull() const { return raw == 0; }
  bool operator==(const JavaRef&) const = default;
};

// A Java exception raised inside a bridge call: what() is the exception's text form
// ("java.lang.SecurityException: Permission denial"), StackTrace() its own trace.
class JavaException : public std::runtime_error {
 public:
  JavaException(const std::string& description, std::string stackTrace)
      : std::runtime_error(description), stackTrace_(std::move(stackTrace)) {}
  const std::string& StackTrace() const { return stackTrace_; }

 private:
  std::string stackTrace_;
};

// The five-argument ContentResolver.query; an absent member is passed as Java's null.
struct ContentQuery {
  std::optional<std::vector<std::string>> projection{};
  std::optional<std::string> selection{};
  std::optional<std::vector<std::string>> selectionArgs{};
  std::optional<std::string> sortOrder{};
};

// The rows of a cursor that a stand-in bridge answers with, read by Android's cursor rules:
// no row until MoveToFirst, a short row's missing cells are null, nothing after Close. Misuse
// raises JavaException with Android's text and `stackTrace`.
//   JavaCursorRows rows({{"rt"}}, 1, "\tat MyBridge");  rows.MoveToFirst();  rows.GetString(0);
class JavaCursorRows {
 public:
  using Row = std::vector<std::optional<std::string>>;  // none is Java's null

  JavaCursorRows() = default;
  JavaCursorRows(std::vector<Row> rows, std::size_t columnCount, std::string stackTrace)
      : rows_(std::move(rows)), columnCount_(columnCount), stackTrace_(std::move(stackTrace)) {}

  bool MoveToFirst();
  std::optional<std::string> GetString(int column) const;
  void Close() { closed_ = true; }

 private:
  void RequireOpen() const;
  [[noreturn]] void Raise(const std::string& description) const;

  std::vector<Row> rows_;
  std::size_t columnCount_ = 0;
  std::string stackTrace_;
  int position_ = -1;
  bool closed_ = false;
};

// Every call runs synchronously on the main thread. A Java exception inside a call is
// raised as JavaException; a null or released reference where an object is needed raises
// JavaException("java.lang.NullPointerException..."). Each non-null reference returned
// belongs to the caller until Release.
class JavaBridge {
 public:
  virtual ~JavaBridge() = default;

  // A class handle from a fully qualified name; ClassNotFoundException when unknown.
  virtual JavaRef FindClass(const std::string& qualifiedName) = 0;
  // The static object field "currentActivity" of the player class; null when no activity runs.
  virtual JavaRef CurrentActivity(JavaRef playerClass) = 0;
  virtual JavaRef GetContentResolver(JavaRef activity) = 0;
  // The static Uri.parse(text) on the Uri class handle.
  virtual JavaRef ParseUri(JavaRef uriClass, const std::string& text) = 0;
  // A cursor over the provider's answer, or null when the provider gives none
  // (for example when no provider is installed at that URI). A bridge may bound the wait for
  // the provider, here and in the cursor's calls: one that has not answered by then raises
  // JavaException.
  virtual JavaRef Query(JavaRef contentResolver, JavaRef uri, const ContentQuery& query) = 0;
  virtual bool CursorMoveToFirst(JavaRef cursor) = 0;
  // The column's text at the cursor's row; none when the column holds null.
  virtual std::optional<std::string> CursorGetString(JavaRef cursor, int column) = 0;
  virtual void CursorClose(JavaRef cursor) = 0;
  // Gives a reference back to the bridge; releasing null does nothing.
  virtual void Release(JavaRef ref) noexcept = 0;

  // The pending Java exception as a local reference, null when none is pending.
  virtual JavaRef ExceptionOccurred() = 0;
  // Prints the pending exception's description to the platform log.
  virtual void ExceptionDescribe() = 0;
  virtual void ExceptionClear() = 0;
  // Deleting a null local reference does nothing.
  virtual void DeleteLocalRef(JavaRef ref) = 0;
};

// Owns one reference and releases it on scope exit, so that references held together
// are given back in the reverse order of acquisition on every way out.
class ScopedJavaRef {
 public:
  ScopedJavaRef(JavaBridge& bridge, JavaRef ref) : bridge_(&bridge), ref_(ref) {}
  ~ScopedJavaRef() { bridge_->Release(ref_); }
  ScopedJavaRef(const ScopedJavaRef&) = delete;
  ScopedJavaRef& operator=(const ScopedJavaRef&) = delete;

  JavaRef get() const { return ref_; }
  bool IsNull() const { return ref_.IsNull(); }

 private:
  JavaBridge* bridge_;
  JavaRef ref_;
};

}  // namespace quillfen
