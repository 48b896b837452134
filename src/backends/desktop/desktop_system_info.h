#pragma once
// What the desktop app-info backend reads from the system, split out so the
// parsing can be tested on given texts.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillfen::backends::desktop {

// The PRETTY_NAME value of an os-release file, unquoted; empty when absent.
std::string OsReleasePrettyName(std::string_view osRelease);

// A lower-case version-4 UUID text, as LoadOrCreateDeviceId writes.
bool IsDeviceId(std::string_view text);

// The id stored in `file`; a new random one is stored first when the file is
// missing or does not hold an id. Two processes starting together agree on one.
// When the disk has no room for a new one, or is read-only, it holds for this run only and
// `keptInMemory` (when given) says why.
std::string LoadOrCreateDeviceId(const std::filesystem::path& file,
                                 std::string* keptInMemory = nullptr);

std::string DeviceModel();          // DMI product name, else "Linux desktop"
std::string HostName();             // the host name, else "localhost"
std::string OperatingSystemName();  // os-release PRETTY_NAME and the kernel release

}  // namespace quillfen::backends::desktop
