#pragma once
// The authorisation-code flow of the Chromium platform: its page opens the authorization
// endpoint, the redirect to the app's address is caught before it loads, and the code is
// exchanged for tokens through the HTTP request facility.
//   auto flow = StartOAuthFlow(browser, http, crypto, settings);  ...  flow->Poll();

#include <memory>

#include "backends/chromium/chromium_browser.h"
#include "platform/crypto.h"
#include "platform/http_request.h"
#include "platform/web_view.h"

namespace quillfen::backends {

// A flow that cannot start (no browser, settings missing, no random bytes) reports an
// error outcome at its first poll. `http` must outlive the flow.
std::unique_ptr<OAuthFlow> StartOAuthFlow(std::shared_ptr<ChromiumBrowser> browser,
                                          HttpRequestFacility& http, Crypto& crypto,
                                          const OAuthFlowSettings& settings);

}  // namespace quillfen::backends
