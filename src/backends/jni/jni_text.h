#pragma once
// Text between the app's UTF-8 and Java's UTF-16. JNI's own "UTF" functions use a modified
// UTF-8 (NUL and characters beyond U+FFFF are coded differently), so the bridge converts itself.
//   env->NewString(units.data(), static_cast<jsize>(units.size()));  // units = Utf16FromUtf8(s)

#include <string>
#include <string_view>

namespace quillfen::backends {

// Ill-formed UTF-8 becomes U+FFFD, one per maximal ill-formed subpart.
std::u16string Utf16FromUtf8(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);

}  // namespace quillfen::backends
