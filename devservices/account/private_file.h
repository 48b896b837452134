#pragma once
// Files that hold a secret (the signing key, the companion's refresh token): created
// readable and writable by their owner only, never briefly readable by others.
//   WriteOwnerOnlyFile(dataFolder / "signing-key.pem", pem, Replace::No);

#include <filesystem>
#include <string>

namespace quillfen::devservices {

enum class Replace { No, Yes };

// Replace::No fails when the file exists; Replace::Yes writes beside it and renames over it,
// so a reader sees the old text or the new, never a part. Throws IoError.
void WriteOwnerOnlyFile(const std::filesystem::path& file, const std::string& text,
                        Replace replace);

// Creates the folder (and its parents) and makes it owner-only.
void CreateOwnerOnlyFolder(const std::filesystem::path& folder);

}  // namespace quillfen::devservices
