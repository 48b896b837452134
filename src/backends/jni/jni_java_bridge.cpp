#include "backends/jni/jni_java_bridge.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "backends/jni/jni_text.h"

namespace quillfen::backends {
namespace {

// Of an exception's stack trace, the frames a description reads; the rest are counted.
constexpr jsize kMaxStackFrames = 64;
// ... and of each text in a description, this many UTF-16 units.
constexpr jsize kMaxDescribedUnits = 4096;
// What ExceptionDescribe logs of each, in bytes.
constexpr std::size_t kMaxLoggedDescriptionBytes = 4000;
// Every call takes at most this many local references at once.
constexpr jint kLocalFrameCapacity = 16;

// A handle is the reference itself, so the app's log lines show what the VM handed out.
jobject ObjectOf(JavaRef ref) {
  return reinterpret_cast<jobject>(ref.raw);  // NOLINT(performance-no-int-to-ptr)
}

JavaRef RefOf(jobject object) { return JavaRef{reinterpret_cast<std::intptr_t>(object)}; }

[[noreturn]] void RaiseNullPointer(const char* method) {
  throw JavaException(std::string("java.lang.NullPointerException: Attempt to invoke ") + method +
                          " on a null object reference",
                      "");
}

}  // namespace

// The local references a call makes live in a frame of their own, popped on every way out.
class JniJavaBridge::LocalFrame {
 public:
  explicit LocalFrame(JniJavaBridge& bridge) : env_(bridge.env_) {
    if (env_->PushLocalFrame(kLocalFrameCapacity) != JNI_OK) {
      bridge.RaiseIfThrown();
      throw std::runtime_error("Could not make a JNI local frame");
    }
  }
  ~LocalFrame() { env_->PopLocalFrame(nullptr); }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

 private:
  JNIEnv* env_;
};

JniJavaBridge::JniJavaBridge(JNIEnv* env, jobject appClassLoader, Log& log) : env_(env), log_(log) {
  RequireNoPendingException();
  // The system's classes are found by FindClass from any thread; only the app's need the loader.
  // Throwable's methods come first: describing any later failure needs them.
  const jclass throwable = env_->FindClass("java/lang/Throwable");
  toString_ = throwable == nullptr
                  ? nullptr
                  : env_->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
  getStackTrace_ = toString_ == nullptr ? nullptr
                                        : env_->GetMethodID(throwable, "getStackTrace",
                                                            "()[Ljava/lang/StackTraceElement;");
  env_->DeleteLocalRef(throwable);
  if (getStackTrace_ == nullptr) {
    env_->ExceptionClear();
    throw std::runtime_error("The Java VM has no java.lang.Throwable to describe exceptions with");
  }
  LocalFrame frame(*this);
  const jclass loaderClass = env_->GetObjectClass(appClassLoader);
  loadClass_ = env_->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  RaiseIfThrown();
  classLoader_ = env_->NewGlobalRef(appClassLoader);
  if (classLoader_ == nullptr) {
    RaiseIfThrown();
    throw std::runtime_error("Could not keep the app's class loader");
  }
}

JniJavaBridge::~JniJavaBridge() { env_->DeleteGlobalRef(classLoader_); }

void JniJavaBridge::RequireNoPendingException() const {
  if (env_->ExceptionCheck()) {
    throw std::logic_error(
        "A Java exception is pending on this thread: it is cleared before the next bridge call");
  }
}

void JniJavaBridge::RaiseIfThrown() {
  const jthrowable exception = env_->ExceptionOccurred();
  if (exception == nullptr) return;
  env_->ExceptionClear();
  Description description = Describe(exception);
  env_->DeleteLocalRef(exception);
  throw JavaException(description.text, std::move(description.stackTrace));
}

JniJavaBridge::Description JniJavaBridge::Describe(jthrowable exception) {
  // Reading may itself fail (out of memory): that failure is dropped and its part left short.
  const auto failed = [this] {
    if (!env_->ExceptionCheck()) return false;
    env_->ExceptionClear();
    return true;
  };
  Description description{"java.lang.Throwable", ""};
  if (env_->PushLocalFrame(kLocalFrameCapacity) != JNI_OK) {
    failed();
    return description;
  }
  const auto text = static_cast<jstring>(env_->CallObjectMethod(exception, toString_));
  if (!failed() && text != nullptr) description.text = ReadJavaPrefix(text, kMaxDescribedUnits);
  const auto frames = static_cast<jobjectArray>(env_->CallObjectMethod(exception, getStackTrace_));
  const jclass elementClass =
      failed() || frames == nullptr ? nullptr : env_->FindClass("java/lang/StackTraceElement");
  const jmethodID elementToString =
      failed() || elementClass == nullptr
          ? nullptr
          : env_->GetMethodID(elementClass, "toString", "()Ljava/lang/String;");
  const jsize count = failed() || elementToString == nullptr ? 0 : env_->GetArrayLength(frames);
  for (jsize i = 0; i < count; ++i) {
    if (i == kMaxStackFrames) {
      description.stackTrace += "\n\t... " + std::to_string(count - i) + " more";
      break;
    }
    const jobject element = env_->GetObjectArrayElement(frames, i);
    if (failed()) break;
    const auto line = static_cast<jstring>(env_->CallObjectMethod(element, elementToString));
    if (!failed() && line != nullptr) {
      if (!description.stackTrace.empty()) description.stackTrace += "\n";
      description.stackTrace += "\tat " + ReadJavaPrefix(line, kMaxDescribedUnits);
    }
    env_->DeleteLocalRef(line);
    env_->DeleteLocalRef(element);
  }
  env_->PopLocalFrame(nullptr);
  return description;
}

JavaRef JniJavaBridge::Keep(jobject local) {
  if (local == nullptr) return {};
  const jobject global = env_->NewGlobalRef(local);
  if (global == nullptr) {
    RaiseIfThrown();
    throw std::runtime_error("Could not keep a Java reference");
  }
  return RefOf(global);
}

jobject JniJavaBridge::Target(JavaRef ref, const char* method) const {
  if (ref.IsNull()) RaiseNullPointer(method);
  return ObjectOf(ref);
}

jmethodID JniJavaBridge::MethodOf(jobject object, const char* name, const char* signature) {
  const jclass type = env_->GetObjectClass(object);
  const jmethodID method = env_->GetMethodID(type, name, signature);
  RaiseIfThrown();
  env_->DeleteLocalRef(type);
  return method;
}

jstring JniJavaBridge::NewJavaString(const std::string& text) {
  const std::u16string units = Utf16FromUtf8(text);
  const jstring string = env_->NewString(reinterpret_cast<const jchar*>(units.data()),
                                         static_cast<jsize>(units.size()));
  RaiseIfThrown();
  return string;
}

std::string JniJavaBridge::ReadJavaPrefix(jstring text, jsize maxUnits) {
  const jsize length = std::min(env_->GetStringLength(text), maxUnits);
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  env_->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(units.data()));
  return Utf8FromUtf16(units);
}

std::string JniJavaBridge::ReadJavaString(jstring text) {
  const jsize length = env_->GetStringLength(text);
  if (length > kMaxJavaTextUnits) {
    throw std::runtime_error("A text from Java of " + std::to_string(length) +
                             " characters is longer than the bridge reads");
  }
  return ReadJavaPrefix(text, length);
}

JavaRef JniJavaBridge::FindClass(const std::string& qualifiedName) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jstring name = NewJavaString(qualifiedName);
  const jobject type = env_->CallObjectMethod(classLoader_, loadClass_, name);
  RaiseIfThrown();
  return Keep(type);
}

JavaRef JniJavaBridge::CurrentActivity(JavaRef playerClass) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const auto type = static_cast<jclass>(Target(playerClass, "static field 'currentActivity'"));
  const jfieldID field = env_->GetStaticFieldID(type, "currentActivity", "Landroid/app/Activity;");
  RaiseIfThrown();
  const jobject activity = env_->GetStaticObjectField(type, field);
  RaiseIfThrown();
  return Keep(activity);
}

JavaRef JniJavaBridge::GetContentResolver(JavaRef activity) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jobject target = Target(
      activity,
      "virtual method 'android.content.ContentResolver android.app.Activity.getContentResolver()'");
  const jmethodID method =
      MethodOf(target, "getContentResolver", "()Landroid/content/ContentResolver;");
  const jobject resolver = env_->CallObjectMethod(target, method);
  RaiseIfThrown();
  return Keep(resolver);
}

JavaRef JniJavaBridge::ParseUri(JavaRef uriClass, const std::string& text) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const auto type = static_cast<jclass>(Target(uriClass, "static method 'parse'"));
  const jmethodID parse =
      env_->GetStaticMethodID(type, "parse", "(Ljava/lang/String;)Landroid/net/Uri;");
  RaiseIfThrown();
  const jstring string = NewJavaString(text);
  const jobject uri = env_->CallStaticObjectMethod(type, parse, string);
  RaiseIfThrown();
  return Keep(uri);
}

JavaRef JniJavaBridge::Query(JavaRef contentResolver, JavaRef uri, const ContentQuery& query) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jobject resolver =
      Target(contentResolver,
             "virtual method 'android.database.Cursor android.content.ContentResolver.query(...)'");
  const jmethodID method =
      MethodOf(resolver, "query",
               "(Landroid/net/Uri;[Ljava/lang/String;Ljava/lang/String;"
               "[Ljava/lang/String;Ljava/lang/String;)Landroid/database/Cursor;");
  const auto text = [this](const std::optional<std::string>& value) -> jstring {
    return value ? NewJavaString(*value) : nullptr;
  };
  const auto texts = [this](const std::optional<std::vector<std::string>>& values) -> jobjectArray {
    if (!values) return nullptr;
    const jclass stringClass = env_->FindClass("java/lang/String");
    RaiseIfThrown();
    const jobjectArray array =
        env_->NewObjectArray(static_cast<jsize>(values->size()), stringClass, nullptr);
    RaiseIfThrown();
    for (std::size_t i = 0; i < values->size(); ++i) {
      const jstring element = NewJavaString((*values)[i]);
      env_->SetObjectArrayElement(array, static_cast<jsize>(i), element);
      RaiseIfThrown();
      env_->DeleteLocalRef(element);
    }
    return array;
  };
  const jobjectArray projection = texts(query.projection);
  const jstring selection = text(query.selection);
  const jobjectArray selectionArgs = texts(query.selectionArgs);
  const jstring sortOrder = text(query.sortOrder);
  const jobject cursor = env_->CallObjectMethod(resolver, method, ObjectOf(uri), projection,
                                                selection, selectionArgs, sortOrder);
  RaiseIfThrown();
  return Keep(cursor);
}

bool JniJavaBridge::CursorMoveToFirst(JavaRef cursor) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jobject target =
      Target(cursor, "interface method 'boolean android.database.Cursor.moveToFirst()'");
  const jboolean moved = env_->CallBooleanMethod(target, MethodOf(target, "moveToFirst", "()Z"));
  RaiseIfThrown();
  return moved == JNI_TRUE;
}

std::optional<std::string> JniJavaBridge::CursorGetString(JavaRef cursor, int column) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jobject target =
      Target(cursor, "interface method 'java.lang.String android.database.Cursor.getString(int)'");
  const auto text = static_cast<jstring>(env_->CallObjectMethod(
      target, MethodOf(target, "getString", "(I)Ljava/lang/String;"), static_cast<jint>(column)));
  RaiseIfThrown();
  if (text == nullptr) return std::nullopt;
  return ReadJavaString(text);
}

void JniJavaBridge::CursorClose(JavaRef cursor) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jobject target = Target(cursor, "interface method 'void android.database.Cursor.close()'");
  env_->CallVoidMethod(target, MethodOf(target, "close", "()V"));
  RaiseIfThrown();
}

void JniJavaBridge::Release(JavaRef ref) noexcept {
  if (!ref.IsNull()) env_->DeleteGlobalRef(ObjectOf(ref));
}

JavaRef JniJavaBridge::ExceptionOccurred() { return RefOf(env_->ExceptionOccurred()); }

void JniJavaBridge::ExceptionDescribe() {
  const jthrowable exception = env_->ExceptionOccurred();
  if (exception == nullptr) return;
  // Its description is read with nothing pending, then it is raised again as it was.
  env_->ExceptionClear();
  const Description description = Describe(exception);
  std::string line = LogValue(description.text, kMaxLoggedDescriptionBytes);
  if (!description.stackTrace.empty())
    line += "\n" + LogValue(description.stackTrace, kMaxLoggedDescriptionBytes);
  log_.Warning(line);
  env_->Throw(exception);
  env_->DeleteLocalRef(exception);
}

void JniJavaBridge::ExceptionClear() { env_->ExceptionClear(); }

void JniJavaBridge::DeleteLocalRef(JavaRef ref) {
  if (!ref.IsNull()) env_->DeleteLocalRef(ObjectOf(ref));
}

}  // namespace quillfen::backends
