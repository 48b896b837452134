/*
 * Checks the desktop bridge through its public calls, once for the answers it gives and once for
 * the errors it raises. The first test sends a table of URIs to one bridge through a shared helper
 * that walks from the player class to a cursor. The second makes those calls by hand, getting one
 * step wrong at a time. Its steps build on each other, so their order matters.
 */
#include "backends/desktop_bridge/desktop_java_bridge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/capturing_log.h"

namespace quillfen::backends {
namespace {

// Keeps apart cases a bare optional would blur: no cursor and an empty cursor both carry no value.
enum class Outcome { Value, NoCursor, EmptyCursor };

struct Answer {
  Outcome outcome;
  std::optional<std::string> value{};
};

Answer ReadFirstString(JavaBridge& bridge, const std::string& uriText) {
  ScopedJavaRef player(bridge, bridge.FindClass(kJavaPlayerClass));
  ScopedJavaRef activity(bridge, bridge.CurrentActivity(player.get()));
  ScopedJavaRef resolver(bridge, bridge.GetContentResolver(activity.get()));
  ScopedJavaRef uriClass(bridge, bridge.FindClass(kJavaUriClass));
  ScopedJavaRef uri(bridge, bridge.ParseUri(uriClass.get(), uriText));
  ScopedJavaRef cursor(bridge, bridge.Query(resolver.get(), uri.get(), {}));
  // The cursor calls raise on a null reference, so this case must leave first.
  if (cursor.IsNull()) return {Outcome::NoCursor};
  Answer answer{Outcome::EmptyCursor};
  if (bridge.CursorMoveToFirst(cursor.get()))
    answer = {Outcome::Value, bridge.CursorGetString(cursor.get(), 0)};
  // The value was copied out as a string, so closing the cursor does not affect it.
  bridge.CursorClose(cursor.get());
  return answer;
}

TEST(DesktopJavaBridgeTest, AnswersFromConfiguredProviders) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "desktop_bridge_test";
  std::filesystem::create_directories(folder);
  { std::ofstream(folder / "token") << "rt-from-file\r\n"; }
  { std::ofstream(folder / "empty"); }
  // A file left in the folder under this name would turn the expected NoCursor into a Value.
  std::filesystem::remove(folder / "absent");

  fakes::CapturingLog log;
  DesktopJavaBridge bridge(
      {.providers =
           {
               {.contentUri = "content://file/token", .valueFile = folder / "token"},
               {.contentUri = "content://file/empty", .valueFile = folder / "empty"},
               {.contentUri = "content://file/absent", .valueFile = folder / "absent"},
               {.contentUri = "content://rows",
                .columns = {"a", "b"},
                .rows = {{"first", "x"}, {"second", "y"}}},
               {.contentUri = "content://no-rows", .columns = {"a"}},
           }},
      log);
  struct Case {
    const char* uri;
    Outcome outcome;
    std::optional<std::string> value;
  };
  const Case kCases[] = {
      {"content://file/token", Outcome::Value, "rt-from-file"},
      {"content://file/empty", Outcome::Value, ""},
      {"content://file/absent", Outcome::NoCursor, std::nullopt},
      {"content://rows", Outcome::Value, "first"},
      {"content://no-rows", Outcome::EmptyCursor, std::nullopt},
      {"content://unknown", Outcome::NoCursor, std::nullopt},
  };
  for (const Case& c : kCases) {
    // Names the URI in a failure message, since all cases share the same two expectations.
    SCOPED_TRACE(c.uri);
    const Answer answer = ReadFirstString(bridge, c.uri);
    EXPECT_EQ(answer.outcome, c.outcome);
    EXPECT_EQ(answer.value, c.value);
  }
}

TEST(DesktopJavaBridgeTest, MisuseRaisesJavaExceptions) {
  fakes::CapturingLog log;
  DesktopJavaBridge bridge(
      {.providers = {{.contentUri = "content://rows", .columns = {"a"}, .rows = {{"v"}}}}}, log);
  EXPECT_THROW(bridge.FindClass("android.net.Url"), JavaException);
  EXPECT_THROW(bridge.GetContentResolver(JavaRef{}), JavaException);

  ScopedJavaRef player(bridge, bridge.FindClass(kJavaPlayerClass));
  ScopedJavaRef activity(bridge, bridge.CurrentActivity(player.get()));
  ScopedJavaRef resolver(bridge, bridge.GetContentResolver(activity.get()));
  ScopedJavaRef uriClass(bridge, bridge.FindClass(kJavaUriClass));
  // The reference is live and a class, but the player class has no parse, so the class name is
  // what fails.
  EXPECT_THROW(bridge.ParseUri(player.get(), "content://rows"), JavaException);
  ScopedJavaRef uri(bridge, bridge.ParseUri(uriClass.get(), "content://rows"));
  // The URI is a configured one, as an unknown one would give a null cursor before the sort order
  // is looked at.
  EXPECT_THROW(bridge.Query(resolver.get(), uri.get(), {.sortOrder = "a"}), JavaException);
  ScopedJavaRef cursor(bridge, bridge.Query(resolver.get(), uri.get(), {}));
  EXPECT_THROW(bridge.CursorGetString(cursor.get(), 0), JavaException);  // before moveToFirst
  ASSERT_TRUE(bridge.CursorMoveToFirst(cursor.get()));
  // Column 0 is the only declared column, so 1 is the first index out of range.
  EXPECT_THROW(bridge.CursorGetString(cursor.get(), 1), JavaException);
  bridge.CursorClose(cursor.get());
  EXPECT_THROW(bridge.CursorMoveToFirst(cursor.get()), JavaException);

  // The resolver is still live, so the query fails on the released Uri alone.
  bridge.Release(uri.get());
  EXPECT_THROW(bridge.Query(resolver.get(), uri.get(), {}), JavaException);  // released
  // Thrown exceptions do not become pending, so none is left after all the failures above.
  EXPECT_TRUE(bridge.ExceptionOccurred().IsNull());
}

}  // namespace
}  // namespace quillfen::backends
