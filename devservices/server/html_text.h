#pragma once
// Text put into the stand-ins' HTML pages, in element content or in a quoted attribute.
//   html += "<td>" + EscapeHtml(event.name) + "</td>";

#include <string>
#include <string_view>

namespace quillfen::devservices {

// & < > " ' as character references.
std::string EscapeHtml(std::string_view text);

}  // namespace quillfen::devservices
