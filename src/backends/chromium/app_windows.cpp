/*
 * Works out where a phone-shaped screen goes on the display and opens the app's pages there.
 * OnTargetCreated takes the first page without an opener as the start page and attaches to it;
 * OnAttached asks that page for the display's free area, and OnMeasured turns the answer into a
 * place and releases the openings that waited for it. Further pages are popups the start page
 * opens by script, matched to their callers in the order asked. In AppWindows, opening callbacks
 * and browser commands run after the mutex is released, while the placement listener runs under
 * it.
 */
#include "backends/chromium/app_windows.h"

#include <algorithm>
#include <cmath>

#include "backends/chromium/devtools_connection.h"

namespace quillfen::backends {

ScreenRect FitOnDisplay(const PhoneScreen& screen, ScreenRect available) {
  const long roomWidth = available.width - kFrameAllowanceWidth;
  const long roomHeight = available.height - kFrameAllowanceHeight;
  // Sizes that would divide by zero or leave no room skip the fitting: the window goes to the
  // area's corner at the screen's own size, at least 1 by 1.
  if (screen.width <= 0 || screen.height <= 0 || roomWidth <= 0 || roomHeight <= 0) {
    return {available.x, available.y, std::max(screen.width, 1), std::max(screen.height, 1)};
  }
  // The side that runs out of room first takes all of it; the other follows the shape.
  long width = roomWidth;
  long height = roomWidth * screen.height / screen.width;
  // Compares the two shapes by cross-multiplying, without fractions. For 1280x1024 the room is
  // 1264x976, and 1264 * 1920 exceeds 976 * 1080, so the height decides: 976 high and 976 * 1080 /
  // 1920 = 549 wide.
  if (roomWidth * screen.height > roomHeight * screen.width) {
    height = roomHeight;
    width = roomHeight * screen.width / screen.height;
  }
  // The side borders share their allowance equally, but the title bar needs the larger part above
  // the page, hence the separate top value. Integer division can bring a very thin shape down to
  // 0, so both sides are kept at 1 or more.
  return {available.x + kFrameAllowanceWidth / 2 + static_cast<int>((roomWidth - width) / 2),
          available.y + kFrameAllowanceTop + static_cast<int>((roomHeight - height) / 2),
          static_cast<int>(std::max(width, 1L)), static_cast<int>(std::max(height, 1L))};
}

ScreenRect PlaceOnDisplay(const PhoneScreen& screen, ScreenRect place, ScreenRect frame) {
  if (screen.width <= 0 || screen.height <= 0) return place;
  // Each axis has its own factor because the fitted sides are whole pixels: at 304x540 a 1080x1920
  // screen scales by about 0.2815 across and 0.28125 down. A frame covering the whole screen thus
  // lands exactly on `place`.
  const double kx = static_cast<double>(place.width) / screen.width;
  const double ky = static_cast<double>(place.height) / screen.height;
  return {place.x + static_cast<int>(std::lround(frame.x * kx)),
          place.y + static_cast<int>(std::lround(frame.y * ky)),
          std::max(1, static_cast<int>(std::lround(frame.width * kx))),
          std::max(1, static_cast<int>(std::lround(frame.height * ky)))};
}

void WindowCloses::SetListener(std::function<void(WindowsEnd)> closed) {
  std::lock_guard lock(mutex_);
  closed_ = std::move(closed);
}

// The listener runs under the lock, so a replaced one is not called once SetListener has returned.
// It must not call SetListener or Tell itself, as the mutex is not recursive.
void WindowCloses::Tell(WindowsEnd how) {
  std::lock_guard lock(mutex_);
  if (closed_) closed_(how);
}

void AppWindows::Open(Kind kind, Opened opened) {
  // Collected under the lock and run after it, so that a callback may call Open again without
  // deadlocking.
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      run.emplace_back([opened] { opened({}, "The browser exited"); });
    } else if (!place_) {
      // Kept until OnMeasured learns the place or FailAll gives up.
      waiting_.emplace_back(kind, std::move(opened));
    } else if (kind == Kind::Start) {
      run.emplace_back([opened, target = startTarget_] { opened(target, {}); });
    } else {
      OpenOverLocked(std::move(opened), run);
    }
  }
  for (auto& f : run) f();
}

// A popup of the start page, without an opener: the pages it shows (the sign-in page, the
// game) cannot reach the app window. Its target is the next one the start page opens.
void AppWindows::OpenOverLocked(Opened opened, std::vector<std::function<void()>>& run) {
  // The caller holds mutex_ and has made sure that place_ is set.
  const ScreenRect at = *place_;
  const std::string features =
      "popup,noopener,left=" + std::to_string(at.x) + ",top=" + std::to_string(at.y) +
      ",width=" + std::to_string(at.width) + ",height=" + std::to_string(at.height);
  // Queued before the command goes out, so that the popup's target event finds its caller even if
  // it arrives ahead of the command's reply.
  opening_.push_back(opened);
  const std::string session = startSession_;
  run.emplace_back([this, session, features, opened] {
    const bool sent =
        connection_.Send("Runtime.evaluate",
                         json{{"expression", "void window.open('about:blank', '_blank', " +
                                                 json(features).dump() + ")"},
                              {"userGesture", true}},
                         session, [this, opened](const json* result, const std::string& error) {
                           // Success only means that the script ran. The reply carries no target
                           // id, so the callback stays in opening_ until OnTargetCreated hands it
                           // one.
                           if (result && !result->contains("exceptionDetails")) return;
                           {
                             std::lock_guard lock(mutex_);
                             // Openings are answered in order: the one that failed is the last one
                             // asked.
                             if (!opening_.empty()) opening_.pop_back();
                           }
                           opened({}, result ? "The window could not be opened" : error);
                         });
    if (!sent) opened({}, "The browser exited");
  });
}

bool AppWindows::OnTargetCreated(const std::string& targetId, const std::string& openerId,
                                 const std::string& type, const std::string& url) {
  // Tested before the type, since a DevTools target may not be a page yet when it is announced.
  if (url.starts_with("devtools://")) return true;
  if (type != "page") return false;
  Opened opened;
  bool attach = false;
  {
    std::lock_guard lock(mutex_);
    if (startTarget_.empty() && openerId.empty()) {
      startTarget_ = targetId;
      attach = true;
    } else if (!startTarget_.empty() && openerId == startTarget_ && !opening_.empty()) {
      opened = std::move(opening_.front());
      opening_.pop_front();
    } else if (!startTarget_.empty() && openerId.empty()) {
      // A page without an opener, after the start page, is the browser's own unless
      // ExpectOwnWindow announced it; one announcement covers one page.
      if (ownWindowsComing_ == 0) return true;
      --ownWindowsComing_;
    }
  }
  if (opened) opened(targetId, {});
  if (!attach) return false;
  connection_.Send("Target.attachToTarget", json{{"targetId", targetId}, {"flatten", true}}, {},
                   [this](const json* result, const std::string& error) {
                     if (!result) {
                       {
                         std::lock_guard lock(mutex_);
                         // Without a session the place can never be measured. Setting this before
                         // FailAll makes a later Open fail at once, where it would otherwise wait
                         // for good.
                         closed_ = true;
                       }
                       return FailAll("The app window could not be opened: " + error);
                     }
                     OnAttached(result->value("sessionId", std::string()));
                   });
  return false;
}

void AppWindows::ExpectOwnWindow() {
  std::lock_guard lock(mutex_);
  // To be called before the page is created: if the target event comes first, OnTargetCreated
  // reports the page as none of the app's.
  ++ownWindowsComing_;
}

// The display's free area as the start page sees it, before any page is drawn as the phone.
void AppWindows::OnAttached(const std::string& sessionId) {
  {
    std::lock_guard lock(mutex_);
    startSession_ = sessionId;
  }
  connection_.Send(
      "Runtime.evaluate",
      json{{"expression",
            "[screen.availLeft, screen.availTop, screen.availWidth, "
            "screen.availHeight]"},
           {"returnByValue", true}},
      sessionId, [this](const json* result, const std::string&) {
        // The evaluated array sits under "value" inside the reply's inner "result". A missing
        // level gives an empty array, which the size check below catches.
        const json area =
            result ? result->value("result", json::object()).value("value", json::array())
                   : json::array();
        // Without an answer, the screen's own size stands in for the display's.
        if (area.size() != 4 ||
            !std::all_of(area.begin(), area.end(), [](const json& v) { return v.is_number(); })) {
          return OnMeasured({0, 0, screen_.width, screen_.height});
        }
        OnMeasured(
            {area[0].get<int>(), area[1].get<int>(), area[2].get<int>(), area[3].get<int>()});
      });
}

// Pages drawn as the phone see the phone's screen: a later measure is the window system's.
void AppWindows::Remeasure(ScreenRect available) {
  {
    std::lock_guard lock(mutex_);
    // The first measure, still to come, sees the new size itself.
    if (closed_ || !place_) return;
  }
  OnMeasured(available);
}

void AppWindows::OnMeasured(ScreenRect available) {
  std::vector<std::function<void()>> run;
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    const ScreenRect place = FitOnDisplay(screen_, available);
    // An empty place_ equals no place, so the first measure always goes on. Later ones stop here
    // unless the place really moves.
    if (place_ == place) return;
    moved = place_.has_value();
    place_ = place;
    // Told under the lock, so that after WhenPlaced({}) returns nobody is told. The listener must
    // not call back into a method that takes mutex_.
    if (placed_) placed_(*place_);
    for (auto& waiting : waiting_) {
      if (waiting.first == Kind::Start) {
        run.emplace_back(
            [opened = std::move(waiting.second), target = startTarget_] { opened(target, {}); });
      } else {
        OpenOverLocked(std::move(waiting.second), run);
      }
    }
    waiting_.clear();
  }
  for (auto& f : run) f();
  // The first place is not announced here, since popups are opened at it directly; a later one has
  // to reach pages that are already open.
  if (moved) connection_.TellPlaced();
}

void AppWindows::WhenPlaced(std::function<void(ScreenRect)> placed) {
  std::lock_guard lock(mutex_);
  placed_ = std::move(placed);
  if (placed_ && place_) placed_(*place_);
}

void AppWindows::FailAll(const std::string& error) {
  // Moving the callbacks out under the lock means that OnTargetCreated cannot hand out the same
  // opening too, and that they run with the lock released.
  std::vector<Opened> failed;
  {
    std::lock_guard lock(mutex_);
    for (auto& waiting : waiting_) failed.push_back(std::move(waiting.second));
    waiting_.clear();
    for (auto& opened : opening_) failed.push_back(std::move(opened));
    opening_.clear();
  }
  for (auto& opened : failed) opened({}, error);
}

void AppWindows::OnClosed() {
  {
    std::lock_guard lock(mutex_);
    // Set before the queues are emptied: an Open that comes between the two steps is refused, not
    // left in waiting_.
    closed_ = true;
  }
  FailAll("The browser exited");
}

std::optional<ScreenRect> AppWindows::Place() const {
  std::lock_guard lock(mutex_);
  return place_;
}

}  // namespace quillfen::backends
