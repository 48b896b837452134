// The server's handling of any request the listener can hand it. The input is the request's
// lines: method, path, query, then "name: value" headers; the listener's own promises (a path
// that begins with "/" without dot segments, a query that begins with "?", the Host header of
// the page) are kept, so what is found is the server's. Each request goes to the server of the
// package and to the server of a folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backends/http_listener/beast_http_listener.h"
#include "server_fixture.h"

using namespace quillfen;

namespace {

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A request target as the listener passes it on: visible ASCII only.
bool Visible(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> lines = Lines(quillfen::fuzz::AsText(data, size));
  HttpListenerRequest request;
  request.method = lines.size() > 0 && !lines[0].empty() ? std::string(lines[0]) : "GET";
  const std::string_view path = lines.size() > 1 ? lines[1] : "/";
  const std::string_view query = lines.size() > 2 ? lines[2] : "";
  if (!Visible(path) || !Visible(query) || path.find('?') != std::string_view::npos) return 0;
  request.path = backends::RemoveDotSegments(path.starts_with("/") ? std::string(path)
                                                                   : "/" + std::string(path));
  if (!query.empty()) request.query = query.starts_with("?") ? query : "?" + std::string(query);
  for (std::size_t i = 3; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = lines[i].substr(colon + 1);
    while (value.starts_with(" ")) value.remove_prefix(1);
    request.headers.emplace_back(lines[i].substr(0, colon), value);
  }
  if (!request.Header("Host")) request.headers.emplace_back("Host", "127.0.0.1:4242");
  using quillfen::fuzz::ServerFixture;
  ServerFixture::Get().Answer(request, ServerFixture::kPackage);
  ServerFixture::Get().Answer(std::move(request), ServerFixture::kFolder);
  return 0;
}
