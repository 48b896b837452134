/*
 * Builds a small scene in a real engine, changes its model, renders it and checks the result by
 * searching the HTML as plain text. Two helpers read a button's state and a paragraph's text out
 * of the page, so the tests depend on the exact order and spelling of attributes that the renderer
 * writes. Tests that compare two renders take the first as a baseline and alter the same scene in
 * between. The last test closes the loop, looking up buttons by the same paths the page carries.
 */
#include "host/screen_html.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/engine.h"
#include "engine/ui.h"
#include "fakes/capturing_log.h"

namespace quillfen {
namespace {

enum class Shown { Absent, Enabled, Disabled };

// What the page shows for the button at `path`: its opening tag, and whether it is disabled.
Shown ButtonIn(const std::string& html, const std::string& path) {
  // The closing quote makes the match exact: a search for "Canvas/Screen/SignIn" does not stop at
  // "Canvas/Screen/SignIn[2]". The page holds paths escaped, so `path` must need no escaping.
  const auto at = html.find("data-path=\"" + path + "\"");
  if (at == std::string::npos) return Shown::Absent;
  // Cut from the path to the end of the tag, because the style sheet and other buttons also
  // contain "disabled".
  const std::string tag = html.substr(at, html.find('>', at) - at);
  return tag.find(" disabled") == std::string::npos ? Shown::Enabled : Shown::Disabled;
}

// A text as the page shows it: the whole of an element's content.
bool ShowsText(const std::string& html, const std::string& text) {
  // `text` is matched as it stands in the page, so the caller passes it already escaped.
  return html.find(">" + text + "</p>") != std::string::npos;
}

// A small screen: a canvas with a group holding a title, an error line, two buttons with
// labels and a turning spinner image.
struct SmallScreen {
  // Members are initialised in the order declared: the engine needs the clock and the log, and
  // everything below needs the engine.
  fakes::CapturingLog log;
  ManualClock clock;
  Engine engine{clock, log};
  SceneObject& canvas = engine.CreateObject("Canvas");
  SceneObject& screen = engine.CreateObject("Screen", &canvas);
  InteractivityGroup& group = screen.AddComponent<InteractivityGroup>();
  Text& title = AddText(screen, "Title", "Welcome");
  Text& error = AddText(screen, "ErrorText", "");
  Button& signIn = AddButton(screen, "SignIn", "Sign in");
  Button& other = AddButton(screen, "Other", "Other");
  // Beside the screen, not inside it, so hiding the screen leaves the spinner in the page.
  SceneObject& spinner = engine.CreateObject("Spinner", &canvas);
  Image& spinnerImage = spinner.AddComponent<Image>();

  SmallScreen() {
    error.object().SetActive(false);
    // Without a sprite name the image would be drawn as a covering panel and would get no entry in
    // `turns`.
    spinnerImage.sprite = "spinner";
  }

  Text& AddText(SceneObject& parent, const char* name, const char* text) {
    auto& label = engine.CreateObject(name, &parent).AddComponent<Text>();
    label.text = text;
    return label;
  }
  // The label is a child object, so its paragraph lands inside the button's element and goes when
  // the button's object is hidden.
  Button& AddButton(SceneObject& parent, const char* name, const char* label) {
    auto& object = engine.CreateObject(name, &parent);
    AddText(object, "Label", label);
    return object.AddComponent<Button>();
  }
};

class ScreenHtmlTest : public ::testing::Test, public SmallScreen {};

TEST_F(ScreenHtmlTest, ShowsWhatIsActiveAndEnablesOnlyWhatTakesInput) {
  struct Case {
    const char* name;
    std::function<void(SmallScreen&)> change;
    Shown signIn;
    Shown other;
    bool titleShown;
  };
  const Case kCases[] = {
      {"as built", [](SmallScreen&) {}, Shown::Enabled, Shown::Enabled, true},
      {"group refuses input", [](SmallScreen& t) { t.group.interactable = false; }, Shown::Disabled,
       Shown::Disabled, true},
      {"one button refuses input", [](SmallScreen& t) { t.signIn.interactable = false; },
       Shown::Disabled, Shown::Enabled, true},
      {"group above the screen refuses input",
       [](SmallScreen& t) { t.canvas.AddComponent<InteractivityGroup>().interactable = false; },
       Shown::Disabled, Shown::Disabled, true},
      {"button's object hidden", [](SmallScreen& t) { t.signIn.object().SetActive(false); },
       Shown::Absent, Shown::Enabled, true},
      {"screen hidden", [](SmallScreen& t) { t.screen.SetActive(false); }, Shown::Absent,
       Shown::Absent, false},
      {"title's object hidden", [](SmallScreen& t) { t.title.object().SetActive(false); },
       Shown::Enabled, Shown::Enabled, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new scene for each case, since a case's change is never undone.
    SmallScreen t;
    c.change(t);
    const std::string html = RenderScreen(t.engine).html;
    EXPECT_EQ(ButtonIn(html, "Canvas/Screen/SignIn"), c.signIn);
    EXPECT_EQ(ButtonIn(html, "Canvas/Screen/Other"), c.other);
    EXPECT_EQ(ShowsText(html, "Welcome"), c.titleShown);
    // The labels go with their buttons.
    EXPECT_EQ(ShowsText(html, "Sign in"), c.signIn != Shown::Absent);
  }
}

TEST_F(ScreenHtmlTest, TheErrorLineShowsOnceActivatedWithItsTextEscaped) {
  error.text = "-1: bad <b>input</b> & \"quotes\"";
  EXPECT_EQ(RenderScreen(engine).html.find("bad"), std::string::npos);

  error.object().SetActive(true);
  const std::string html = RenderScreen(engine).html;
  EXPECT_TRUE(ShowsText(html, "-1: bad &lt;b&gt;input&lt;/b&gt; &amp; &quot;quotes&quot;"));
  // Button tags begin with "<b" too, but only an unescaped "<b>" from the text could match here.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
}

TEST_F(ScreenHtmlTest, AnObjectThatShowsNothingLeavesNoTraceButAPanelCovers) {
  auto& empty = engine.CreateObject("Empty", &canvas);
  engine.CreateObject("Inner", &empty);
  AddText(empty, "Blank", "");
  const std::string before = RenderScreen(engine).html;

  // An image with no sprite becomes a panel, which is kept although nothing is on it.
  auto& dimmer = engine.CreateObject("Dimmer", &screen).AddComponent<Image>();
  dimmer.color = {0, 0, 0, 0.6F};
  const std::string withDimmer = RenderScreen(engine).html;
  EXPECT_NE(withDimmer.find("panel\" style=\"background-color:rgba(0,0,0,0.6)"), std::string::npos)
      << withDimmer;
  // A disabled image counts as no image, so the object is now empty and its markup is rewound,
  // giving the earlier page exactly.
  dimmer.enabled = false;
  EXPECT_EQ(RenderScreen(engine).html, before);
}

TEST_F(ScreenHtmlTest, ImagesTurnInThePageButNotInTheSignature) {
  const ScreenHtml still = RenderScreen(engine);
  // The spinner is the only image, so its id is "i0", the number of turns recorded before it.
  ASSERT_EQ(still.turns.size(), 1U);
  EXPECT_EQ(still.turns[0], (ElementTurn{"i0", 0}));

  // The transform's z rotation is counter-clockwise; the page turns clockwise.
  spinner.eulerAngles.z = -90;
  const ScreenHtml turned = RenderScreen(engine);
  EXPECT_EQ(turned.signature, still.signature);
  EXPECT_NE(turned.html, still.html);
  EXPECT_NE(turned.html.find("rotate(90deg)"), std::string::npos);
  EXPECT_EQ(turned.turns[0], (ElementTurn{"i0", 90}));

  // Whole turns are no turn at all.
  spinner.eulerAngles.z = -720;
  EXPECT_EQ(RenderScreen(engine).turns[0], (ElementTurn{"i0", 0}));

  // A change of what is shown changes the signature.
  title.text = "Hello";
  EXPECT_NE(RenderScreen(engine).signature, still.signature);
}

// Half the width at weight 0 gives log2(540/1080) = -1, and 2^-1 * 44 = 22. With both sides halved
// both logs are -1, so the weight has no effect.
TEST_F(ScreenHtmlTest, ACanvasScalesItsFontFromTheReferenceResolution) {
  auto& rect = canvas.AddComponent<LayoutRect>();
  auto& scaler = canvas.AddComponent<CanvasScaler>();
  scaler.referenceResolution = {1080, 1980};
  const struct {
    const char* name;
    Vector2 size;
    float weight;
    const char* fontSize;
  } kCases[] = {
      {"at the reference", {1080, 1980}, 0.8F, "font-size:44px"},
      {"half the width, width matched", {540, 1980}, 0, "font-size:22px"},
      {"half the height, height matched", {1080, 990}, 1, "font-size:22px"},
      {"half of both, any weight", {540, 990}, 0.3F, "font-size:22px"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rect.SetSize(c.size);
    scaler.matchWidthOrHeight = c.weight;
    EXPECT_NE(RenderScreen(engine).html.find(c.fontSize), std::string::npos);
  }
}

TEST_F(ScreenHtmlTest, TheScreensPixelsAreTheirShareOfACssPixel) {
  auto& rect = canvas.AddComponent<LayoutRect>();
  auto& scaler = canvas.AddComponent<CanvasScaler>();
  scaler.referenceResolution = {1080, 1980};
  // At the reference size the scale is 1, leaving the pixel ratio as the only thing that changes
  // the 44.
  rect.SetSize({1080, 1980});
  // 44 of the screen's pixels at 2.75 of them per CSS pixel.
  EXPECT_NE(RenderScreen(engine, 2.75).html.find("font-size:16px"), std::string::npos);
}

TEST_F(ScreenHtmlTest, ButtonsAreFoundByThePathsThePageNamesThem) {
  // A second sibling of the same name is told apart by its number.
  Button& second = AddButton(screen, "SignIn", "Sign in again");
  const std::string html = RenderScreen(engine).html;
  EXPECT_EQ(ButtonIn(html, "Canvas/Screen/SignIn[2]"), Shown::Enabled);

  EXPECT_EQ(FindButton(engine, "Canvas/Screen/SignIn"), &signIn);
  EXPECT_EQ(FindButton(engine, "Canvas/Screen/SignIn[2]"), &second);
  EXPECT_EQ(FindButton(engine, "Canvas/Screen/Other"), &other);
  // Three kinds of miss: an empty path names no object, "Canvas" and "Title" exist but carry no
  // button, and the others fail at a step that has no such child, the last one only below "Label".
  for (const char* path : {"", "Canvas", "Canvas/Screen/Title", "Canvas/Screen/SignIn[3]",
                           "Canvas/Nowhere/SignIn", "Canvas/Screen/SignIn/Label/x"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FindButton(engine, path), nullptr);
  }
}

}  // namespace
}  // namespace quillfen
