/*
 * Starts a Java VM inside the process and keeps the last of what it prints. The constructor passes
 * the VM a print hook along with its options; the hook appends to one process-wide buffer under a
 * mutex, and TakeMessages empties it.
 */
#include "backends/jni/embedded_jvm.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace quillfen::backends {
namespace {

constexpr std::size_t kMaxKeptMessages = 64 * 1024;

std::mutex messagesLock;
std::string messages;  // guarded by messagesLock

// The VM prints through this from any of its threads.
extern "C" jint KeepVmMessage(FILE* stream, const char* format, va_list args) {
  // A va_list can be walked only once, so the measuring pass gets a copy.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return length;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  {
    const std::lock_guard lock(messagesLock);
    messages += text;
    // Drops the oldest bytes: 65,500 kept plus 100 new make 65,600, so the first 64 go.
    if (messages.size() > kMaxKeptMessages) messages.erase(0, messages.size() - kMaxKeptMessages);
  }
  std::fputs(text.c_str(), stream == stdout ? stderr : stream);
  return length;
}

}  // namespace

EmbeddedJvm::EmbeddedJvm(const std::vector<std::string>& extraOptions) {
  std::vector<std::string> texts(std::begin(kJvmBaseOptions), std::end(kJvmBaseOptions));
  texts.insert(texts.end(), extraOptions.begin(), extraOptions.end());
  std::vector<JavaVMOption> options;
  // The options point into `texts`, which must stay unchanged until JNI_CreateJavaVM returns.
  for (std::string& text : texts) options.push_back({text.data(), nullptr});
  options.push_back({const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&KeepVmMessage)});

  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  // An option the VM does not know fails the start instead of being skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  void* env = nullptr;
  const jint result = JNI_CreateJavaVM(&vm_, &env, &args);
  if (result != JNI_OK) {
    throw std::runtime_error("Could not start the Java VM (JNI_CreateJavaVM returned " +
                             std::to_string(result) + ")");
  }
  env_ = static_cast<JNIEnv*>(env);
}

EmbeddedJvm::~EmbeddedJvm() { vm_->DestroyJavaVM(); }

std::string EmbeddedJvm::TakeMessages() {
  const std::lock_guard lock(messagesLock);
  return std::exchange(messages, {});
}

}  // namespace quillfen::backends
