#pragma once
// The names of the app's scenes, in build order: the login scene is build index 0. The
// configuration check and the host's options are held to them.
//   engine.RegisterScene(kSceneNames[0], ...);

#include <array>
#include <string>
#include <string_view>

namespace quillfen {

inline constexpr const char* kLoginSceneName = "Login";
inline constexpr const char* kGameSceneName = "Game";
inline constexpr std::array<std::string_view, 2> kSceneNames{kLoginSceneName, kGameSceneName};

// "Login, Game", for messages.
inline std::string SceneNameList() {
  std::string list;
  for (const std::string_view name : kSceneNames) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

inline bool IsSceneName(std::string_view name) {
  for (const std::string_view known : kSceneNames) {
    if (known == name) return true;
  }
  return false;
}

}  // namespace quillfen
