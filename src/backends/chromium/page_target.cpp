#include "backends/chromium/page_target.h"

namespace quillfen::backends {

void OpenPageTarget(const std::shared_ptr<DevToolsConnection>& connection,
                    std::weak_ptr<TargetListener> listener,
                    std::function<void(const std::string& targetId, const std::string& sessionId,
                                       const std::string& error)>
                        ready) {
  std::weak_ptr<DevToolsConnection> weakConnection = connection;
  connection->Send(
      "Target.createTarget", json{{"url", "about:blank"}, {"newWindow", !connection->Headless()}},
      {}, [weakConnection, listener, ready](const json* result, const std::string& error) {
        auto connection = weakConnection.lock();
        if (!result || !connection) return ready({}, {}, result ? "The browser exited" : error);
        const std::string targetId = result->value("targetId", std::string());
        // Nobody else would close the target of a page that went in the meantime.
        if (listener.expired()) return CloseTarget(connection, targetId);
        connection->Watch(targetId, listener);
        connection->Send("Target.attachToTarget", json{{"targetId", targetId}, {"flatten", true}},
                         {},
                         [weakConnection, listener, targetId, ready](const json* result,
                                                                     const std::string& error) {
                           auto connection = weakConnection.lock();
                           // Held while `ready` runs, so that the page is there to take the target.
                           const auto page = listener.lock();
                           if (!page) return CloseTarget(connection, targetId);
                           if (!result || !connection)
                             return ready(targetId, {}, result ? "The browser exited" : error);
                           const std::string sessionId = result->value("sessionId", std::string());
                           connection->WatchSession(sessionId, targetId);
                           ready(targetId, sessionId, {});
                         });
      });
}

void CloseTarget(const std::shared_ptr<DevToolsConnection>& connection,
                 const std::string& targetId) {
  if (!connection || targetId.empty()) return;
  connection->Unwatch(targetId);
  connection->Send("Target.closeTarget", json{{"targetId", targetId}}, {}, {});
}

void InterceptWindowClose(DevToolsConnection& connection, const std::string& sessionId) {
  const std::string binding(kCloseBinding);
  connection.Send("Runtime.addBinding", json{{"name", binding}}, sessionId, {});
  connection.Send("Page.addScriptToEvaluateOnNewDocument",
                  json{{"source", "window.close = function () { " + binding + "(''); };"}},
                  sessionId, {});
  connection.Send("Runtime.enable", json::object(), sessionId, {});
}

void ReportFocus(DevToolsConnection& connection, const std::string& sessionId) {
  constexpr const char* kWorld = "quillfen";
  const std::string binding(kFocusBinding);
  connection.Send("Runtime.addBinding", json{{"name", binding}, {"executionContextName", kWorld}},
                  sessionId, {});
  connection.Send(
      "Page.addScriptToEvaluateOnNewDocument",
      json{
          {"worldName", kWorld},
          {"source", "(() => { const report = () => " + binding +
                         "(document.hasFocus() && document.visibilityState === 'visible' ? "
                         "'1' : '0'); addEventListener('focus', report); "
                         "addEventListener('blur', report); "
                         "document.addEventListener('visibilitychange', report); report(); })();"}},
      sessionId, {});
}

bool IsAbort(std::string_view errorText) { return errorText == "net::ERR_ABORTED"; }

}  // namespace quillfen::backends
