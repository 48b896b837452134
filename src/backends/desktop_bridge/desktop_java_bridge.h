#pragma once
// The desktop stand-in for the Java bridge: one running activity whose content resolver
// answers from providers that the host configures, by content URI.
//   backends::DesktopJavaBridge bridge({.providers = {{.contentUri = uri, .valueFile = file}}},
//   log);

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/java_bridge.h"
#include "platform/log.h"

namespace quillfen::backends {

// Fixed rows, or (when valueFile is set) one row whose one column is the file's text read
// at each query, without trailing line breaks; a missing file answers like an uninstalled
// provider (no cursor), so a developer hands out a refresh token by writing the file.
struct DesktopProvider {
  std::string contentUri;
  std::vector<std::string> columns{};
  std::vector<std::vector<std::string>> rows{};
  std::filesystem::path valueFile{};
  // A query raises a Java exception with this text form instead of answering, as a provider
  // that refuses the caller's permission does.
  std::optional<std::string> queryRaises{};
  // A query answers but leaves a Java exception with this text form pending on the bridge.
  std::optional<std::string> queryLeavesPending{};
};

enum class HasRunningActivity { No, Yes };

struct DesktopBridgeSettings {
  std::vector<DesktopProvider> providers{};
  // No: the player class's "currentActivity" is null.
  HasRunningActivity activity = HasRunningActivity::Yes;
};

// Main thread only. Failures raise JavaException; an exception is left pending only by a
// provider's queryLeavesPending. ExceptionDescribe prints to `log` at warning level.
class DesktopJavaBridge : public JavaBridge {
 public:
  DesktopJavaBridge(DesktopBridgeSettings settings, Log& log);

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
    std::string text;  // class name, Uri text or exception text
    std::vector<std::vector<std::string>> rows{};
    std::size_t columnCount = 0;
    int position = -1;
    bool closed = false;
  };

  JavaRef Add(Object object);
  Object& Target(JavaRef ref, Kind kind);

  std::map<std::string, DesktopProvider> providers_;
  HasRunningActivity activity_;
  Log& log_;
  std::optional<std::string> pending_;
  std::map<std::int64_t, Object> objects_;
  std::int64_t nextRaw_ = 1;
};

}  // namespace quillfen::backends
