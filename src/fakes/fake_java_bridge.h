#pragma once
// A deterministic Java bridge for tests: providers registered by content URI answer
// with rows of columns, every call is recorded in order, and failures are scripted.
//   bridge.AddProvider("content://companion/token", {.columns = {"token"}, .rows = {{"rt"}}});
//   bridge.ThrowOn(fakes::JavaCall::Query, {"java.lang.SecurityException: denied", "\tat X"});

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/java_bridge.h"

namespace quillfen::fakes {

enum class JavaCall {
  FindClass,
  CurrentActivity,
  GetContentResolver,
  ParseUri,
  Query,
  CursorMoveToFirst,
  CursorGetString,
  CursorClose,
};

struct ProviderTable {
  std::vector<std::string> columns{};
  std::vector<std::vector<std::optional<std::string>>> rows{};  // none is Java's null
};

struct ScriptedJavaException {
  std::string description;
  std::string stackTrace{};
};

enum class ShouldStayPending { No, Yes };

class FakeJavaBridge : public JavaBridge {
 public:
  // Knows kJavaPlayerClass (with a running activity) and kJavaUriClass.
  FakeJavaBridge();

  void AddProvider(const std::string& contentUri, ProviderTable table);
  void RemoveClass(const std::string& qualifiedName);
  void SetNoActivity();
  // The occurrence-th call of `call` (counting from 1) raises `exception`; with
  // ShouldStayPending::Yes it is also left pending on the bridge, as a raw bridge would.
  void ThrowOn(JavaCall call, ScriptedJavaException exception, int occurrence = 1,
               ShouldStayPending pending = ShouldStayPending::No);
  // The occurrence-th call of `call` succeeds but leaves a Java exception pending.
  void LeavePendingAfter(JavaCall call, std::string description, int occurrence = 1);

  // One line per call, in order: "ParseUri(#2, content://a/b) -> #4", "Release(#4)",
  // "Query(#3, #4, null, null, null, null) throws java.lang.SecurityException: denied".
  const std::vector<std::string>& Calls() const { return calls_; }
  // References handed out (objects, classes and exception local references) and not yet
  // given back, ascending.
  std::vector<JavaRef> LiveRefs() const;
  // The descriptions that ExceptionDescribe printed.
  const std::vector<std::string>& DescribedExceptions() const { return described_; }
  bool HasPendingException() const { return pending_.has_value(); }

  JavaRef FindClass(const std::string& qualifiedName) override;
  JavaRef CurrentActivity(JavaRef playerClass) override;
  JavaRef GetContentResolver(JavaRef activity) override;
  JavaRef ParseUri(JavaRef uriClass, const std::string& text) override;
  JavaRef Query(JavaRef contentResolver, JavaRef uri, const ContentQuery& query) override;
  bool CursorMoveToFirst(JavaRef cursor) override;
  std::optional<std::string> CursorGetString(JavaRef cursor, int column) override;
  void CursorClose(JavaRef cursor) override;
  void Release(JavaRef ref) noexcept override;
  JavaRef ExceptionOccurred() override;
  void ExceptionDescribe() override;
  void ExceptionClear() override;
  void DeleteLocalRef(JavaRef ref) override;

 private:
  enum class Kind { Class, Activity, Resolver, Uri, Cursor, Exception };
  struct Object {
    Kind kind;
    std::string text;  // class name, Uri text or exception description
    JavaCursorRows cursor{};
  };
  struct Script {
    std::optional<ScriptedJavaException> exception;
    ShouldStayPending pending = ShouldStayPending::No;
    std::optional<std::string> leavePending;
  };

  JavaRef Add(Object object);
  Object& Target(JavaRef ref, Kind kind, const char* what);
  // Counts the call and raises its scripted exception, if any; returns the description of
  // an exception to leave pending once the call has succeeded.
  std::optional<std::string> BeginCall(JavaCall call, const std::string& line);
  void EndCall(const std::string& line, const std::string& result,
               const std::optional<std::string>& leavePending);
  [[noreturn]] void Raise(const std::string& description);
  // Runs a cursor's own step, recording the exception it raises, if any.
  template <class Step>
  auto OnCursor(Step step) -> decltype(step());

  std::set<std::string> classes_;
  bool activityRunning_ = true;
  std::map<std::string, ProviderTable> providers_;
  std::map<std::pair<JavaCall, int>, Script> scripts_;
  std::map<JavaCall, int> callCounts_;
  std::map<std::int64_t, Object> objects_;
  std::int64_t nextRaw_ = 1;
  std::optional<std::string> pending_;
  std::string currentLine_;
  std::vector<std::string> calls_;
  std::vector<std::string> described_;
};

}  // namespace quillfen::fakes
