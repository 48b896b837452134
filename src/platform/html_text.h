#pragma once
// Text put into HTML, in element content or in a quoted attribute: the app window's page and
// the stand-in services' pages.
//   html += "<td>" + EscapeHtml(event.name) + "</td>";
//   AppendHtmlEscaped(page, errorLine);

#include <string>
#include <string_view>

namespace quillfen {

// & < > " ' as character references.
void AppendHtmlEscaped(std::string& out, std::string_view text);
std::string EscapeHtml(std::string_view text);

}  // namespace quillfen
