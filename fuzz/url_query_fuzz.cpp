// The web view's URL text helpers on any text, as the OAuth redirect brings it: a query reads
// back from its own encoding, components decode to what was encoded, and the encoding of an
// address is plain URL text that a second encoding leaves alone.

#include <cstddef>
#include <cstdint>
#include <string>

#include "backends/chromium/url_encoding.h"
#include "fuzz_check.h"
#include "platform/percent_coding.h"

using namespace quillfen::backends;
using quillfen::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quillfen::fuzz::AsText(data, size);
  const QueryMembers members = ParseQuery(QueryOf(text).empty() ? text : QueryOf(text));
  Check(ParseQuery(EncodeQuery(members)) == members, "a query reads back from its encoding");
  Check(quillfen::PercentDecode(quillfen::PercentEncode(text)) == text,
        "a component decodes to itself");

  const std::string url = EncodeUrl(text);
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    Check(byte > 0x20 && byte < 0x7f && c != '"' && c != '<' && c != '>',
          "an encoded address is plain URL text");
  }
  Check(EncodeUrl(url) == url, "encoding an encoded address changes nothing");
  return 0;
}
