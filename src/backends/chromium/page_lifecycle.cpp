/*
 * Decides which browser answers still count for a page. Begin hands out a generation, TakeOpened
 * accepts only the answer that bears it while the phase is Opening, and End or Forget drops the
 * target and the page's focus.
 */
#include "backends/chromium/page_lifecycle.h"

namespace quillfen::backends {

int PageLifecycle::Begin(const std::shared_ptr<DevToolsConnection>& connection) {
  ++generation_;
  phase_ = Phase::Opening;
  connection_ = connection;
  // Copied so that headless() still answers once the weakly held connection has gone.
  headless_ = connection->Headless();
  targetId_.clear();
  sessionId_.clear();
  return generation_;
}

PageLifecycle::Opened PageLifecycle::TakeOpened(int generation, const std::string& targetId,
                                                const std::string& sessionId,
                                                const std::string& error, Phase failedPhase) {
  auto connection = connection_.lock();
  // After two Begins, generations 1 and 2, the late answer for 1 finds the phase Opening but fails
  // on 1 != 2. The phase test catches an answer arriving after Forget, which keeps the generation.
  if (generation != generation_ || phase_ != Phase::Opening) {
    CloseTarget(connection, targetId);
    return {};
  }
  if (!error.empty() || !connection) {
    phase_ = failedPhase;
    CloseTarget(connection, targetId);
    return {.connection = nullptr, .failed = true};
  }
  targetId_ = targetId;
  sessionId_ = sessionId;
  phase_ = Phase::Ready;
  return {.connection = std::move(connection)};
}

void PageLifecycle::End() {
  ++generation_;
  Forget();
}

void PageLifecycle::Close(std::unique_lock<std::mutex> lock) {
  const auto connection = connection_.lock();
  // Copied first, because End clears targetId_.
  const std::string targetId = targetId_;
  End();
  lock.unlock();
  CloseTarget(connection, targetId);
}

void PageLifecycle::Forget() {
  phase_ = Phase::Closed;
  targetId_.clear();
  sessionId_.clear();
  focus_->SetPage(this, std::nullopt);
}

bool PageLifecycle::BrowserLost() const {
  if (!IsOpen()) return false;
  const auto connection = connection_.lock();
  return !connection || !connection->Alive();
}

bool PageLifecycle::Holds(const std::string& targetId) const {
  // While Opening, targetId_ is still empty, so no real id matches until TakeOpened stores one.
  return IsOpen() && targetId == targetId_;
}

}  // namespace quillfen::backends
