// The server's query parsing and the call it makes: any query on a callback path is answered
// with the callback's JSON or a failure, never anything else.

#include <cstddef>
#include <cstdint>
#include <string>

#include "server_fixture.h"

using namespace quillfen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the callback, the rest is the query as it arrived.
  static constexpr const char* kPaths[] = {"/echo", "/score", "/gamecompleted"};
  if (size == 0) return 0;
  const std::string_view query = quillfen::fuzz::AsText(data + 1, size - 1);
  HttpListenerRequest request{
      "GET", kPaths[data[0] % 3], "?" + std::string(query), {{"Host", "127.0.0.1:4242"}}};
  const fakes::RecordedResponse answer =
      quillfen::fuzz::ServerFixture::Get().Answer(request, quillfen::fuzz::ServerFixture::kPackage);
  quillfen::fuzz::Check(answer.status == 200 || answer.status >= 400,
                        "a call is answered with its result or a failure");
  return 0;
}
