/*
 * Holds the extension table and its lookup, a plain scan from the top that returns the type of the
 * first matching key. The entries are sorted by extension for the reader's sake; the scan does not
 * rely on it.
 */
#include "gamehost/mime_types.h"

#include "platform/ascii.h"

namespace quillfen {

// The size of 66 is part of the type and has to change here and in the header together with the
// entries. One entry too many does not compile, but one too few does: the last pair would then be
// two empty strings, and an empty extension would match it and get an empty type instead of the
// default.
const std::array<std::pair<std::string_view, std::string_view>, 66> kMimeTypeMappings{{
    {".asf", "video/x-ms-asf"},
    {".asx", "video/x-ms-asf"},
    {".avi", "video/x-msvideo"},
    {".bin", "application/octet-stream"},
    {".cco", "application/x-cocoa"},
    {".crt", "application/x-x509-ca-cert"},
    {".css", "text/css"},
    {".deb", "application/octet-stream"},
    {".der", "application/x-x509-ca-cert"},
    {".dll", "application/octet-stream"},
    {".dmg", "application/octet-stream"},
    {".ear", "application/java-archive"},
    {".eot", "application/octet-stream"},
    {".exe", "application/octet-stream"},
    {".flv", "video/x-flv"},
    {".gif", "image/gif"},
    {".hqx", "application/mac-binhex40"},
    {".htc", "text/x-component"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ico", "image/x-icon"},
    {".img", "application/octet-stream"},
    {".iso", "application/octet-stream"},
    {".jar", "application/java-archive"},
    {".jardiff", "application/x-java-archive-diff"},
    {".jng", "image/x-jng"},
    {".jnlp", "application/x-java-jnlp-file"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "application/x-javascript"},
    {".mml", "text/mathml"},
    {".mng", "video/x-mng"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".msi", "application/octet-stream"},
    {".msm", "application/octet-stream"},
    {".msp", "application/octet-stream"},
    {".pdb", "application/x-pilot"},
    {".pdf", "application/pdf"},
    {".pem", "application/x-x509-ca-cert"},
    {".pl", "application/x-perl"},
    {".pm", "application/x-perl"},
    {".png", "image/png"},
    {".prc", "application/x-pilot"},
    {".ra", "audio/x-realaudio"},
    {".rar", "application/x-rar-compressed"},
    {".rpm", "application/x-redhat-package-manager"},
    {".rss", "text/xml"},
    {".run", "application/x-makeself"},
    {".sea", "application/x-sea"},
    {".shtml", "text/html"},
    {".sit", "application/x-stuffit"},
    {".svg", "image/svg+xml"},
    {".swf", "application/x-shockwave-flash"},
    {".tcl", "application/x-tcl"},
    {".tk", "application/x-tcl"},
    {".txt", "text/plain"},
    {".war", "application/java-archive"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".wmv", "video/x-ms-wmv"},
    {".xml", "text/xml"},
    {".xpi", "application/x-xpinstall"},
    {".zip", "application/zip"},
}};

// The extension must include its dot: ".JPG" matches ".jpg" and gives "image/jpeg", while "jpg"
// matches no key. The returned view points at a string literal, so it stays valid for as long as
// the program runs.
std::string_view MimeTypeFor(std::string_view extension) {
  for (const auto& [key, type] : kMimeTypeMappings) {
    if (EqualsIgnoringAsciiCase(key, extension)) return type;
  }
  return kDefaultMimeType;
}

}  // namespace quillfen
