/*
 * Simulates content-provider lookups with objects kept in a map under increasing numbers, from
 * class through activity, resolver and Uri to cursor. Each scriptable call builds its log line,
 * lets BeginCall count it and raise a scripted failure, checks its references, does its work and
 * reports through EndCall. A scripted failure therefore comes before any argument check, and a
 * call that throws never reaches EndCall. Release and the exception functions are logged but
 * cannot be scripted.
 */
#include "fakes/fake_java_bridge.h"

#include <utility>

namespace quillfen::fakes {
namespace {

constexpr const char* kFakeStackTrace = "\tat quillfen.fakes.FakeJavaBridge";

std::string Show(JavaRef ref) { return ref.IsNull() ? "null" : "#" + std::to_string(ref.raw); }

std::string Show(const std::optional<std::string>& text) { return text ? *text : "null"; }

std::string Show(const std::optional<std::vector<std::string>>& list) {
  if (!list) return "null";
  std::string out = "[";
  // Items a and b give [a,b] and an empty list gives [], so it stays distinct from a missing list,
  // shown as null.
  for (std::size_t i = 0; i < list->size(); ++i) out += (i ? "," : "") + (*list)[i];
  return out + "]";
}

}  // namespace

FakeJavaBridge::FakeJavaBridge() : classes_{kJavaPlayerClass, kJavaUriClass} {}

void FakeJavaBridge::AddProvider(const std::string& contentUri, ProviderTable table) {
  providers_[contentUri] = std::move(table);
}

void FakeJavaBridge::RemoveClass(const std::string& qualifiedName) {
  classes_.erase(qualifiedName);
}

void FakeJavaBridge::SetNoActivity() { activityRunning_ = false; }

void FakeJavaBridge::ThrowOn(JavaCall call, ScriptedJavaException exception, int occurrence,
                             ShouldStayPending pending) {
  // Reuses an entry that LeavePendingAfter made for the same call and occurrence. If both are set
  // the exception wins, because BeginCall throws before it returns the description to leave
  // pending.
  Script& script = scripts_[{call, occurrence}];
  script.exception = std::move(exception);
  script.pending = pending;
}

void FakeJavaBridge::LeavePendingAfter(JavaCall call, std::string description, int occurrence) {
  scripts_[{call, occurrence}].leavePending = std::move(description);
}

std::vector<JavaRef> FakeJavaBridge::LiveRefs() const {
  std::vector<JavaRef> live;
  for (const auto& [raw, object] : objects_) live.push_back(JavaRef{raw});
  return live;
}

JavaRef FakeJavaBridge::Add(Object object) {
  // Numbers are never reused, so a released reference cannot be mistaken for a newer object.
  const std::int64_t raw = nextRaw_++;
  objects_.emplace(raw, std::move(object));
  return JavaRef{raw};
}

// For errors the fake itself detects. It logs currentLine_, so BeginCall must have run first, and
// it leaves nothing pending.
void FakeJavaBridge::Raise(const std::string& description) {
  calls_.push_back(currentLine_ + " throws " + description);
  throw JavaException(description, kFakeStackTrace);
}

// Turns a reference into its object or raises. A released reference is reported like a null one,
// as a NullPointerException; a live one of another kind gives an IllegalArgumentException. The
// result stays valid until that reference is released, since adding to the map does not move its
// elements.
FakeJavaBridge::Object& FakeJavaBridge::Target(JavaRef ref, Kind kind, const char* what) {
  const auto found = objects_.find(ref.raw);
  if (ref.IsNull() || found == objects_.end()) {
    Raise(std::string("java.lang.NullPointerException: ") + what + " is null");
  }
  if (found->second.kind != kind) {
    Raise(std::string("java.lang.IllegalArgumentException: ") + Show(ref) + " is not " + what);
  }
  return found->second;
}

std::optional<std::string> FakeJavaBridge::BeginCall(JavaCall call, const std::string& line) {
  currentLine_ = line;
  // Failed calls count too, so occurrence 2 means the second attempt, not the second success.
  const int count = ++callCounts_[call];
  const auto found = scripts_.find({call, count});
  if (found == scripts_.end()) return std::nullopt;
  const Script& script = found->second;
  if (script.exception) {
    calls_.push_back(line + " throws " + script.exception->description);
    if (script.pending == ShouldStayPending::Yes) pending_ = script.exception->description;
    throw JavaException(script.exception->description, script.exception->stackTrace);
  }
  return script.leavePending;
}

void FakeJavaBridge::EndCall(const std::string& line, const std::string& result,
                             const std::optional<std::string>& leavePending) {
  // An empty result marks a call that returns nothing, such as CursorClose, and is logged without
  // an arrow.
  calls_.push_back(result.empty() ? line : line + " -> " + result);
  if (leavePending) pending_ = *leavePending;
}

JavaRef FakeJavaBridge::FindClass(const std::string& qualifiedName) {
  const std::string line = "FindClass(" + qualifiedName + ")";
  const auto leave = BeginCall(JavaCall::FindClass, line);
  if (!classes_.contains(qualifiedName))
    Raise("java.lang.ClassNotFoundException: " + qualifiedName);
  // Each lookup makes a new reference, even for the same class, and each must be released.
  const JavaRef ref = Add({Kind::Class, qualifiedName});
  EndCall(line, Show(ref), leave);
  return ref;
}

JavaRef FakeJavaBridge::CurrentActivity(JavaRef playerClass) {
  const std::string line = "CurrentActivity(" + Show(playerClass) + ")";
  const auto leave = BeginCall(JavaCall::CurrentActivity, line);
  // Two checks in one: a reference that is no class fails inside Target, while a class other than
  // the player's raises NoSuchFieldError.
  if (Target(playerClass, Kind::Class, "a class").text != kJavaPlayerClass) {
    Raise("java.lang.NoSuchFieldError: currentActivity");
  }
  // Having no activity is a successful call with an empty reference, not an exception.
  const JavaRef ref = activityRunning_ ? Add({Kind::Activity, "activity"}) : JavaRef{};
  EndCall(line, Show(ref), leave);
  return ref;
}

JavaRef FakeJavaBridge::GetContentResolver(JavaRef activity) {
  const std::string line = "GetContentResolver(" + Show(activity) + ")";
  const auto leave = BeginCall(JavaCall::GetContentResolver, line);
  Target(activity, Kind::Activity, "an activity");
  const JavaRef ref = Add({Kind::Resolver, "resolver"});
  EndCall(line, Show(ref), leave);
  return ref;
}

JavaRef FakeJavaBridge::ParseUri(JavaRef uriClass, const std::string& text) {
  const std::string line = "ParseUri(" + Show(uriClass) + ", " + text + ")";
  const auto leave = BeginCall(JavaCall::ParseUri, line);
  if (Target(uriClass, Kind::Class, "a class").text != kJavaUriClass) {
    Raise("java.lang.NoSuchMethodError: parse");
  }
  const JavaRef ref = Add({Kind::Uri, text});
  EndCall(line, Show(ref), leave);
  return ref;
}

JavaRef FakeJavaBridge::Query(JavaRef contentResolver, JavaRef uri, const ContentQuery& query) {
  const std::string line = "Query(" + Show(contentResolver) + ", " + Show(uri) + ", " +
                           Show(query.projection) + ", " + Show(query.selection) + ", " +
                           Show(query.selectionArgs) + ", " + Show(query.sortOrder) + ")";
  const auto leave = BeginCall(JavaCall::Query, line);
  Target(contentResolver, Kind::Resolver, "a content resolver");
  // The Uri text must match a registered key exactly. An unknown one gives an empty reference
  // without raising, even if the query carries a selection, because that check comes later.
  const auto provider = providers_.find(Target(uri, Kind::Uri, "a Uri").text);
  if (provider == providers_.end()) {
    EndCall(line, "null", leave);
    return JavaRef{};
  }
  // Selection and sort order are not modelled; a test that sends them must say what
  // it expects instead of getting an answer that silently ignored them.
  if (query.selection || query.selectionArgs || query.sortOrder) {
    Raise("java.lang.UnsupportedOperationException: the fake provider has no selection or sort");
  }
  // A copy, so projecting and moving rows below leaves the registered table intact for later
  // queries.
  ProviderTable table = provider->second;
  // Picks and reorders columns by name. With columns a, b, c and projection c, a the indices are
  // 2, 0, and a row 1, 2, 3 becomes 3, 1.
  if (query.projection) {
    ProviderTable projected{.columns = *query.projection, .rows = {}};
    std::vector<std::size_t> indices;
    for (const std::string& name : *query.projection) {
      std::size_t i = 0;
      while (i < table.columns.size() && table.columns[i] != name) ++i;
      if (i == table.columns.size())
        Raise("java.lang.IllegalArgumentException: Invalid column " + name);
      indices.push_back(i);
    }
    for (const auto& row : table.rows) {
      auto& out = projected.rows.emplace_back();
      // A row shorter than the column list gives null for its missing cells.
      for (std::size_t i : indices) out.push_back(i < row.size() ? row[i] : std::nullopt);
    }
    table = std::move(projected);
  }
  // The column count is taken after the projection, so the cursor's column numbers follow the
  // projection's order.
  const JavaRef ref =
      Add({Kind::Cursor, "cursor",
           JavaCursorRows(std::move(table.rows), table.columns.size(), kFakeStackTrace)});
  EndCall(line, Show(ref), leave);
  return ref;
}

template <class Step>
auto FakeJavaBridge::OnCursor(Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const JavaException& e) {
    // These exceptions do not pass through Raise, so the log line is added here before the same
    // exception goes on to the caller.
    calls_.push_back(currentLine_ + " throws " + e.what());
    throw;
  }
}

bool FakeJavaBridge::CursorMoveToFirst(JavaRef cursor) {
  const std::string line = "CursorMoveToFirst(" + Show(cursor) + ")";
  const auto leave = BeginCall(JavaCall::CursorMoveToFirst, line);
  // Taken by reference, because the move must change the stored cursor that later CursorGetString
  // calls read.
  JavaCursorRows& rows = Target(cursor, Kind::Cursor, "a cursor").cursor;
  const bool moved = OnCursor([&] { return rows.MoveToFirst(); });
  EndCall(line, moved ? "true" : "false", leave);
  return moved;
}

std::optional<std::string> FakeJavaBridge::CursorGetString(JavaRef cursor, int column) {
  const std::string line = "CursorGetString(" + Show(cursor) + ", " + std::to_string(column) + ")";
  const auto leave = BeginCall(JavaCall::CursorGetString, line);
  const JavaCursorRows& rows = Target(cursor, Kind::Cursor, "a cursor").cursor;
  std::optional<std::string> value = OnCursor([&] { return rows.GetString(column); });
  // The quotes tell the text "null" from a Java null in the log.
  EndCall(line, value ? "\"" + *value + "\"" : "null", leave);
  return value;
}

void FakeJavaBridge::CursorClose(JavaRef cursor) {
  const std::string line = "CursorClose(" + Show(cursor) + ")";
  const auto leave = BeginCall(JavaCall::CursorClose, line);
  // Closing keeps the reference live; it still has to go through Release.
  Target(cursor, Kind::Cursor, "a cursor").cursor.Close();
  EndCall(line, "", leave);
}

void FakeJavaBridge::Release(JavaRef ref) noexcept {
  if (ref.IsNull()) {
    calls_.push_back("Release(null)");
    return;
  }
  const auto found = objects_.find(ref.raw);
  // Exception references are turned away here and stay live, since they belong to DeleteLocalRef.
  // A second release of the same reference also ends here, as its entry is gone.
  if (found == objects_.end() || found->second.kind == Kind::Exception) {
    calls_.push_back("Release(" + Show(ref) + ") not live");
    return;
  }
  objects_.erase(found);
  calls_.push_back("Release(" + Show(ref) + ")");
}

JavaRef FakeJavaBridge::ExceptionOccurred() {
  // While an exception is pending, each call makes another reference to give back; the exception
  // itself stays pending until ExceptionClear.
  const JavaRef ref = pending_ ? Add({Kind::Exception, *pending_}) : JavaRef{};
  calls_.push_back("ExceptionOccurred() -> " + Show(ref));
  return ref;
}

void FakeJavaBridge::ExceptionDescribe() {
  calls_.push_back("ExceptionDescribe()");
  if (pending_) described_.push_back(*pending_);
}

void FakeJavaBridge::ExceptionClear() {
  calls_.push_back("ExceptionClear()");
  // References already handed out by ExceptionOccurred stay live.
  pending_.reset();
}

void FakeJavaBridge::DeleteLocalRef(JavaRef ref) {
  if (ref.IsNull()) {
    calls_.push_back("DeleteLocalRef(null)");
    return;
  }
  const auto found = objects_.find(ref.raw);
  // The counterpart of the check in Release: only exception references are freed, so mixing up the
  // two calls shows in the log and in LiveRefs.
  if (found == objects_.end() || found->second.kind != Kind::Exception) {
    calls_.push_back("DeleteLocalRef(" + Show(ref) + ") not live");
    return;
  }
  objects_.erase(found);
  calls_.push_back("DeleteLocalRef(" + Show(ref) + ")");
}

}  // namespace quillfen::fakes
