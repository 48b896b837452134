#pragma once
// The desktop stand-in for the Java bridge: one running activity whose content resolver
// answers from providers that the host configures, by content URI.
//   backends::DesktopJavaBridge bridge({{.contentUri = uri, .valueFile = tokenFile}});

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/java_bridge.h"

namespace quillfen::backends {

// Fixed rows, or (when valueFile is set) one row whose one column is the file's text read
// at each query, without trailing line breaks; a missing file answers like an uninstalled
// provider (no cursor), so a developer hands out a refresh token by writing the file.
struct DesktopProvider {
  std::string contentUri;
  std::vector<std::string> columns{};
  std::vector<std::vector<std::string>> rows{};
  std::filesystem::path valueFile{};
};

// Main thread only. Failures raise JavaException, so no exception is ever left pending.
class DesktopJavaBridge : public JavaBridge {
 public:
  explicit DesktopJavaBridge(std::vector<DesktopProvider> providers);

  JavaRef FindClass(const std::string& qualifiedName) override;
  JavaRef CurrentActivity(JavaRef playerClass) override;
  JavaRef GetContentResolver(JavaRef activity) override;
  JavaRef ParseUri(JavaRef uriClass, const std::string& text) override;
  JavaRef Query(JavaRef contentResolver, JavaRef uri, const ContentQuery& query) override;
  bool CursorMoveToFirst(JavaRef cursor) override;
  std::optional<std::string> CursorGetString(JavaRef cursor, int column) override;
  void CursorClose(JavaRef cursor) override;
  void Release(JavaRef ref) noexcept override;
  JavaRef ExceptionOccurred() override { return {}; }
  void ExceptionDescribe() override {}
  void ExceptionClear() override {}
  void DeleteLocalRef(JavaRef) override {}

 private:
  enum class Kind { Class, Activity, Resolver, Uri, Cursor };
  struct Object {
    Kind kind;
    std::string text;  // class name or Uri text
    std::vector<std::vector<std::string>> rows{};
    std::size_t columnCount = 0;
    int position = -1;
    bool closed = false;
  };

  JavaRef Add(Object object);
  Object& Target(JavaRef ref, Kind kind);

  std::map<std::string, DesktopProvider> providers_;
  std::map<std::int64_t, Object> objects_;
  std::int64_t nextRaw_ = 1;
};

}  // namespace quillfen::backends
