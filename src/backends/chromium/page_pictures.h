#pragma once
// Pictures of the pages that load in the browser (the web views, the sign-in page), when they
// are asked for: each load of a page's document is written as a PNG, over the page's own
// session, to the path that the namer gives for the kind of page.
//   browser.pictures()->Set([](std::string_view page) { return "/tmp/" + std::string(page) +
//   ".png"; }, crypto);

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "backends/chromium/devtools_connection.h"
#include "platform/crypto.h"
#include "platform/log.h"

namespace quillfen::backends {

// The kinds of page a namer is asked about.
inline constexpr std::string_view kSignInPicture = "signin";
inline constexpr std::string_view kWebViewPicture = "webview";

class PagePictures {
 public:
  // Runs on the reader thread; an empty path takes no picture.
  using Namer = std::function<std::string(std::string_view page)>;

  explicit PagePictures(Log& log) : log_(log) {}

  // `crypto` decodes the pictures on the reader thread; its Base64Decode must be safe there,
  // and it must outlive the browser's pages. An empty namer turns the pictures off.
  void Set(Namer namer, Crypto& crypto);

  // Reader thread: a picture of the page of `sessionId`, shown as the phone at `frame`, if
  // pictures are asked for.
  void Take(DevToolsConnection& connection, const std::string& sessionId, std::string_view page,
            ScreenRect frame);

 private:
  Log& log_;
  std::mutex mutex_;
  Namer namer_;
  Crypto* crypto_ = nullptr;
};

// Writes the whole file next to its place and then moves it there, so that a reader never
// sees half a picture. Returns an error text, empty on success.
std::string WriteFileAtomically(const std::string& path, const Bytes& bytes);

}  // namespace quillfen::backends
