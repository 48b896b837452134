/*
 * Runs the fake bridge through the chain of calls that reads one string from a content provider,
 * then checks what the fake recorded. Each test scripts its own FakeJavaBridge first, since
 * scripts must be in place before the calls they affect. Two tests and the table of situations go
 * through ReadFirstString; the others call the bridge directly to reach a particular state. The
 * call log shows order and reference numbers, while LiveRefs shows whether the references handed
 * out were given back.
 */
#include "fakes/fake_java_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace quillfen::fakes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kUri = "content://companion.credentials/refresh_token";

// The calls the silent sign-in makes, with its references held in scope.
std::optional<std::string> ReadFirstString(JavaBridge& bridge, const std::string& uriText) {
  // Each scoped reference feeds a later call, so the declaration order is also the call order.
  // Destruction runs in reverse, which is why the log ends with Release(#6) down to Release(#1).
  // If a later call throws, unwinding releases the references already held.
  ScopedJavaRef player(bridge, bridge.FindClass(kJavaPlayerClass));
  ScopedJavaRef activity(bridge, bridge.CurrentActivity(player.get()));
  ScopedJavaRef resolver(bridge, bridge.GetContentResolver(activity.get()));
  ScopedJavaRef uriClass(bridge, bridge.FindClass(kJavaUriClass));
  ScopedJavaRef uri(bridge, bridge.ParseUri(uriClass.get(), uriText));
  ScopedJavaRef cursor(bridge, bridge.Query(resolver.get(), uri.get(), {}));
  // With no cursor there is nothing to close, so this path skips CursorClose and leaves the rest
  // to the scoped references.
  if (cursor.IsNull()) return std::nullopt;
  std::optional<std::string> value;
  // The value stays empty both when there is no first row and when column 0 of that row holds
  // null, so callers can't tell the two apart.
  if (bridge.CursorMoveToFirst(cursor.get())) value = bridge.CursorGetString(cursor.get(), 0);
  // Closing needs the reference, so it comes before the scope releases it: CursorClose(#6) is
  // logged ahead of Release(#6).
  bridge.CursorClose(cursor.get());
  return value;
}

TEST(FakeJavaBridgeTest, RecordsTheCallSequenceAndTakesEveryReferenceBack) {
  FakeJavaBridge bridge;
  // Two rows of two columns make the expected "rt-1" prove that row 0, column 0 was read, and not
  // just whatever value was there.
  bridge.AddProvider(kUri, {.columns = {"token", "other"}, .rows = {{"rt-1", "x"}, {"rt-2", "y"}}});

  EXPECT_EQ(ReadFirstString(bridge, kUri), "rt-1");
  // Calls that return a reference take the next number, and later calls show that number as their
  // argument; calls returning a bool or string log the value itself. The empty query options
  // appear as four nulls.
  EXPECT_THAT(
      bridge.Calls(),
      ElementsAre("FindClass(org.quillfen.player.PlayerActivity) -> #1",
                  "CurrentActivity(#1) -> #2", "GetContentResolver(#2) -> #3",
                  "FindClass(android.net.Uri) -> #4",
                  std::string("ParseUri(#4, ") + kUri + ") -> #5",
                  "Query(#3, #5, null, null, null, null) -> #6", "CursorMoveToFirst(#6) -> true",
                  "CursorGetString(#6, 0) -> \"rt-1\"", "CursorClose(#6)", "Release(#6)",
                  "Release(#5)", "Release(#4)", "Release(#3)", "Release(#2)", "Release(#1)"));
  EXPECT_THAT(bridge.LiveRefs(), IsEmpty());
}

TEST(FakeJavaBridgeTest, ScriptedSituationsSurfaceAsTheRealBridgeWould) {
  // Exactly one outcome is checked per case: value when error is nullptr, otherwise the exception
  // text.
  struct Case {
    const char* name;
    std::function<void(FakeJavaBridge&)> script;
    std::optional<std::string> value;  // when the read returns
    const char* error;                 // what() when it raises, else nullptr
  };
  const Case kCases[] = {
      {"provider absent gives no cursor", [](FakeJavaBridge&) {}, std::nullopt, nullptr},
      {"empty cursor",
       [](FakeJavaBridge& b) { b.AddProvider(kUri, {.columns = {"token"}, .rows = {}}); },
       std::nullopt, nullptr},
      {"null column",
       [](FakeJavaBridge& b) {
         // The row exists, so CursorMoveToFirst succeeds and the empty result comes from the null
         // column, unlike the empty cursor case above.
         b.AddProvider(kUri, {.columns = {"token"}, .rows = {{std::nullopt}}});
       },
       std::nullopt, nullptr},
      {"provider raises",
       [](FakeJavaBridge& b) {
         b.AddProvider(kUri, {.columns = {"token"}, .rows = {{"rt"}}});
         // The first line becomes what(); the provider is still added, so the failure can only
         // come from this script and not from an absent provider.
         b.ThrowOn(JavaCall::Query,
                   {"java.lang.SecurityException: Permission Denial", "\tat Provider"});
       },
       std::nullopt, "java.lang.SecurityException: Permission Denial"},
      {"no Uri class", [](FakeJavaBridge& b) { b.RemoveClass(kJavaUriClass); }, std::nullopt,
       "java.lang.ClassNotFoundException: android.net.Uri"},
      {"no running activity", [](FakeJavaBridge& b) { b.SetNoActivity(); }, std::nullopt,
       "java.lang.NullPointerException: an activity is null"},
      {"column out of range",
       [](FakeJavaBridge& b) { b.AddProvider(kUri, {.columns = {}, .rows = {{}}}); }, std::nullopt,
       "java.lang.IllegalStateException: Couldn't read row 0, col 0 from CursorWindow."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new bridge per case keeps scripts, numbering and live references from leaking into the
    // next one.
    FakeJavaBridge bridge;
    c.script(bridge);
    if (c.error) {
      try {
        ReadFirstString(bridge, kUri);
        // Reached only if the read returns normally. It records a failure without stopping the
        // loop, so the remaining cases still run.
        ADD_FAILURE() << "no JavaException";
      } catch (const JavaException& e) {
        EXPECT_STREQ(e.what(), c.error);
        EXPECT_FALSE(e.StackTrace().empty());
      }
    } else {
      EXPECT_EQ(ReadFirstString(bridge, kUri), c.value);
    }
    // Also holds for the throwing cases, because unwinding destroyed the scoped references before
    // the handler ran.
    EXPECT_THAT(bridge.LiveRefs(), IsEmpty());
  }
}

TEST(FakeJavaBridgeTest, ExceptionLeftPendingIsSeenDescribedAndCleared) {
  FakeJavaBridge bridge;
  bridge.AddProvider(kUri, {.columns = {"token"}, .rows = {{"rt"}}});
  // Unlike ThrowOn, this lets Query return normally and leaves the exception waiting, so the read
  // below finishes without throwing.
  bridge.LeavePendingAfter(JavaCall::Query, "java.lang.IllegalStateException: late");
  ReadFirstString(bridge, kUri);
  ASSERT_TRUE(bridge.HasPendingException());

  // The returned exception is itself a counted reference, so it needs the DeleteLocalRef below for
  // LiveRefs to end empty.
  const JavaRef pending = bridge.ExceptionOccurred();
  EXPECT_FALSE(pending.IsNull());
  // Describing comes before clearing because it needs the exception to be still pending.
  bridge.ExceptionDescribe();
  bridge.ExceptionClear();
  bridge.DeleteLocalRef(pending);

  EXPECT_FALSE(bridge.HasPendingException());
  EXPECT_THAT(bridge.DescribedExceptions(), ElementsAre("java.lang.IllegalStateException: late"));
  EXPECT_TRUE(bridge.ExceptionOccurred().IsNull());
  EXPECT_THAT(bridge.LiveRefs(), IsEmpty());
}

TEST(FakeJavaBridgeTest, ThrowOnCanLeaveTheExceptionPendingAndCountsOccurrences) {
  FakeJavaBridge bridge;
  // The 2 picks the second FindClass: the first lookup succeeds, and the identical one after it
  // throws.
  bridge.ThrowOn(JavaCall::FindClass, {"java.lang.LinkageError: second", "\tat X"}, 2,
                 ShouldStayPending::Yes);
  ScopedJavaRef first(bridge, bridge.FindClass(kJavaUriClass));
  EXPECT_THROW(bridge.FindClass(kJavaUriClass), JavaException);
  EXPECT_TRUE(bridge.HasPendingException());
  // A failed call is logged with "throws" and the message where a successful one shows its result.
  EXPECT_EQ(bridge.Calls().back(),
            "FindClass(android.net.Uri) throws java.lang.LinkageError: second");
}

TEST(FakeJavaBridgeTest, CursorRefusesReadsOutsideItsRowsAndAfterClose) {
  FakeJavaBridge bridge;
  bridge.AddProvider(kUri, {.columns = {"token"}, .rows = {{"rt"}}});
  // Six references are taken in the same order as in ReadFirstString, so the cursor is #6, the
  // number expected in the log text below.
  ScopedJavaRef player(bridge, bridge.FindClass(kJavaPlayerClass));
  ScopedJavaRef activity(bridge, bridge.CurrentActivity(player.get()));
  ScopedJavaRef resolver(bridge, bridge.GetContentResolver(activity.get()));
  ScopedJavaRef uriClass(bridge, bridge.FindClass(kJavaUriClass));
  ScopedJavaRef uri(bridge, bridge.ParseUri(uriClass.get(), kUri));
  ScopedJavaRef cursor(bridge,
                       bridge.Query(resolver.get(), uri.get(), {.projection = {{"token"}}}));

  EXPECT_THROW(bridge.CursorGetString(cursor.get(), 0), JavaException);  // before moveToFirst
  ASSERT_TRUE(bridge.CursorMoveToFirst(cursor.get()));
  EXPECT_EQ(bridge.CursorGetString(cursor.get(), 0), "rt");
  // Closing does not release the reference, so the next read reaches a cursor that still exists
  // but is closed.
  bridge.CursorClose(cursor.get());
  EXPECT_THROW(bridge.CursorGetString(cursor.get(), 0), JavaException);
  // Checked before the queries below, which would add newer entries to the log.
  EXPECT_EQ(bridge.Calls().back(),
            "CursorGetString(#6, 0) throws android.database.StaleDataException: Attempted to "
            "access a cursor after it has been closed.");
  // A projection naming a column the provider lacks is refused, and so is a selection, rather than
  // being ignored.
  EXPECT_THROW(bridge.Query(resolver.get(), uri.get(), {.projection = {{"missing"}}}),
               JavaException);
  EXPECT_THROW(bridge.Query(resolver.get(), uri.get(), {.selection = "a = 1"}), JavaException);
}

}  // namespace
}  // namespace quillfen::fakes
