#include "host/screen_html.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "platform/html_text.h"

namespace quillfen {
namespace {

// A plain column of each object's content, centred; sizes in em, so that a canvas scales
// everything below it by setting its font size.
constexpr std::string_view kStyle =
    "<style>html,body{margin:0;height:100%}"
    "body{font-family:sans-serif;background:#141821;color:#fff;overflow:hidden}"
    ".o{position:relative;isolation:isolate;display:flex;flex-direction:column;"
    "align-items:center;justify-content:center;gap:.35em;align-self:stretch}"
    ".fill{flex:1}.canvas{min-height:100vh;box-sizing:border-box;padding:1em}"
    ".panel{position:absolute;inset:0;z-index:1}"
    ".backdrop{position:absolute;inset:0;z-index:-1}"
    "button{font:inherit;color:inherit;background:#2f6fe0;border:0;border-radius:.4em;"
    "padding:.45em 1.2em;cursor:pointer}"
    "button:disabled{opacity:.4;cursor:default}"
    "button.o{align-self:center;min-width:12em}button .o{gap:0}"
    "button.icon{background:none;min-width:0;padding:.1em}"
    ".sprite{display:flex;align-items:center;justify-content:center;width:2.4em;height:2.4em;"
    "box-sizing:border-box;font-size:1em;border-radius:.3em}"
    ".ring{border-radius:50%;border:.3em solid rgba(255,255,255,.2);border-top-color:currentColor}"
    ".glyph{font-size:1.6em;width:1.6em;height:1.6em}"
    ".tile{font-size:.5em;width:4.8em;height:4.8em;background:#555}"
    "p{margin:.15em .5em;text-align:center}</style>";

// The host's pictures for the sprites the scenes name; any other sprite is a labelled tile.
enum class SpriteLook { Backdrop, Ring, Glyph };
struct SpriteArt {
  std::string_view sprite;
  SpriteLook look;
  std::string_view art;  // a backdrop's CSS background, a glyph's character
};
constexpr SpriteArt kSprites[] = {
    {"Portrait", SpriteLook::Backdrop, "linear-gradient(180deg,#1d2a44,#141821 70%)"},
    {"Landscape", SpriteLook::Backdrop, "linear-gradient(90deg,#1d2a44,#141821 70%)"},
    {"PortraitTablet", SpriteLook::Backdrop, "radial-gradient(circle at 50% 30%,#24324f,#141821)"},
    {"LandscapeTablet", SpriteLook::Backdrop, "radial-gradient(circle at 30% 50%,#24324f,#141821)"},
    {"spinner", SpriteLook::Ring, ""},
    {"cog", SpriteLook::Glyph, "\u2699"},
};

const SpriteArt* ArtOf(std::string_view sprite) {
  const auto* end = std::end(kSprites);
  const auto* found = std::find_if(std::begin(kSprites), end,
                                   [&](const SpriteArt& art) { return art.sprite == sprite; });
  return found == end ? nullptr : found;
}

// The canvas font size at its reference resolution; the canvas scales it.
constexpr float kReferenceFontPx = 44;

// CSS takes a point before the fraction whatever the process's C locale says, and the JVM
// that the host starts sets that locale from the environment: to_chars, unlike printf, reads
// no locale.
std::string Number(double value, int precision = 4) {
  char text[32];
  const auto written =
      std::to_chars(std::begin(text), std::end(text), value, std::chars_format::general, precision);
  return {std::begin(text), written.ptr};
}

std::string Css(const Color& color) {
  const auto channel = [](float v) {
    return std::to_string(std::lround(std::clamp(v, 0.F, 1.F) * 255));
  };
  return "rgba(" + channel(color.r) + "," + channel(color.g) + "," + channel(color.b) + "," +
         Number(std::clamp(color.a, 0.F, 1.F), 3) + ")";
}

// Clockwise degrees on the screen, from the transform's counter-clockwise z rotation.
float ScreenDegrees(const SceneObject& object) {
  const float degrees = -std::fmod(object.eulerAngles.z, 360.F);
  return degrees == 0 ? 0 : degrees;  // no "-0"
}

// How a canvas scales from its reference resolution to its rectangle: the width's and the
// height's ratio blended by the weight, on a log scale, so that halving both halves it.
float CanvasScale(const CanvasScaler& scaler, Vector2 size) {
  const Vector2 reference = scaler.referenceResolution;
  if (size.x <= 0 || size.y <= 0 || reference.x <= 0 || reference.y <= 0) return 1;
  const float weight = std::clamp(scaler.matchWidthOrHeight, 0.F, 1.F);
  const float logWidth = std::log2(size.x / reference.x);
  const float logHeight = std::log2(size.y / reference.y);
  return std::exp2(logWidth + (logHeight - logWidth) * weight);
}

// Writes the page and, beside it, the signature without the images' rotations.
class Writer {
 public:
  void Add(std::string_view text) {
    screen.html += text;
    screen.signature += text;
  }
  void AddEscaped(std::string_view text) {
    AppendHtmlEscaped(screen.html, text);
    AppendHtmlEscaped(screen.signature, text);
  }
  // An image's id and style with its rotation: the page shows the rotation, the signature
  // does not, the turns list it.
  void AddTurning(const std::string& style, float degrees) {
    std::string id = "i" + std::to_string(screen.turns.size());
    Add(" id=\"" + id + "\" style=\"" + style);
    screen.html += "transform:rotate(" + Number(degrees) + "deg)";
    Add("\"");
    screen.turns.push_back({std::move(id), degrees});
  }
  struct Mark {
    std::size_t html, signature, turns;
  };
  double pixelRatio = 1;  // the screen's pixels per CSS pixel
  Mark Here() const { return {screen.html.size(), screen.signature.size(), screen.turns.size()}; }
  void Rewind(const Mark& mark) {
    screen.html.resize(mark.html);
    screen.signature.resize(mark.signature);
    screen.turns.resize(mark.turns);
  }
  ScreenHtml screen;
};

// Each child's path step: its name, with "[n]" from the second sibling of that name on.
// Siblings are few: a scan of the earlier ones is cheaper than a map.
std::vector<std::pair<SceneObject*, std::string>> Steps(const std::vector<SceneObject*>& objects) {
  std::vector<std::pair<SceneObject*, std::string>> steps;
  steps.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::string& name = objects[i]->name();
    int n = 1;
    for (std::size_t j = 0; j < i; ++j) n += objects[j]->name() == name ? 1 : 0;
    steps.emplace_back(objects[i], n == 1 ? name : name + "[" + std::to_string(n) + "]");
  }
  return steps;
}

const Image* ShownImage(const SceneObject& object) {
  const auto* image = object.GetComponent<Image>();
  return image && image->enabled ? image : nullptr;
}

// The components of one object that the page shows, each looked up once.
struct Parts {
  explicit Parts(const SceneObject& object)
      : button(object.GetComponent<Button>()),
        image(ShownImage(object)),
        text(object.GetComponent<Text>()),
        group(object.GetComponent<InteractivityGroup>()),
        scaler(object.GetComponent<CanvasScaler>()) {}
  const Button* button;
  const Image* image;
  const Text* text;
  const InteractivityGroup* group;
  const CanvasScaler* scaler;
};

// A panel or a backdrop shows even with nothing on it.
bool ShowsAlone(const Image* image) {
  if (!image) return false;
  const SpriteArt* art = ArtOf(image->sprite);
  return image->sprite.empty() || (art && art->look == SpriteLook::Backdrop);
}

// A screen (what an interactivity group switches as a whole) and what holds screens take
// the room there is.
bool HoldsAScreen(const Parts& parts,
                  const std::vector<std::pair<SceneObject*, std::string>>& children) {
  if (parts.group) return true;
  return std::any_of(children.begin(), children.end(), [](const auto& child) {
    return child.first->activeSelf() && child.first->template GetComponent<InteractivityGroup>();
  });
}

// The object's own element: a button, a panel (an image without a sprite covers its parent),
// a backdrop (layout art behind its siblings) or a plain box.
void OpenElement(const SceneObject& object, const Parts& parts,
                 const std::vector<std::pair<SceneObject*, std::string>>& children,
                 const std::string& path, Writer& out) {
  const auto* button = parts.button;
  const auto* image = parts.image;
  const SpriteArt* art = image ? ArtOf(image->sprite) : nullptr;
  const bool panel = image && image->sprite.empty();
  const bool backdrop = art && art->look == SpriteLook::Backdrop;
  std::string style;
  if (const auto* group = parts.group; group && group->alpha < 1) {
    style += "opacity:" + Number(std::max(group->alpha, 0.F)) + ";";
  }
  if (panel) style += "background-color:" + Css(image->color) + ";";
  if (backdrop) style += "background:" + std::string(art->art) + ";";
  if (const auto* scaler = parts.scaler) {
    const auto* rect = object.GetComponent<LayoutRect>();
    const float scale = rect ? CanvasScale(*scaler, rect->size()) : 1;
    style += "font-size:" + Number(kReferenceFontPx * scale / out.pixelRatio) + "px;";
  }
  // Only images turn in the page without a new content; any other rotation is part of it.
  if (!image && ScreenDegrees(object) != 0) {
    style += "transform:rotate(" + Number(ScreenDegrees(object)) + "deg);";
  }

  if (button) {
    out.Add(image && !image->sprite.empty() ? "<button class=\"o icon\" data-path=\""
                                            : "<button class=\"o\" data-path=\"");
    out.AddEscaped(path);
    out.Add("\"");
    if (!button->interactable || !IsInteractableInHierarchy(object)) out.Add(" disabled");
  } else {
    std::string classes = "o";
    if (panel) classes += " panel";
    if (backdrop) classes += " backdrop";
    if (parts.scaler) classes += " canvas";
    if (!image && !parts.text && HoldsAScreen(parts, children)) classes += " fill";
    out.Add("<div class=\"" + classes + "\"");
  }
  if (!style.empty()) out.Add(" style=\"" + style + "\"");
  out.Add(">");
}

void AddImage(const SceneObject& object, const Image* image, Writer& out) {
  if (!image || image->sprite.empty()) return;
  const SpriteArt* art = ArtOf(image->sprite);
  if (art && art->look == SpriteLook::Backdrop) return;
  out.Add("<span class=\"sprite");
  if (!art) out.Add(" tile");
  if (art && art->look == SpriteLook::Ring) out.Add(" ring");
  if (art && art->look == SpriteLook::Glyph) out.Add(" glyph");
  out.Add("\" data-sprite=\"");
  out.AddEscaped(image->sprite);
  out.Add("\"");
  // The tint: a tile's own colour, a drawn sprite's ink.
  out.AddTurning((art ? "color:" : "background-color:") + Css(image->color) + ";",
                 ScreenDegrees(object));
  out.Add(">");
  if (!art) out.AddEscaped(image->sprite);
  if (art && art->look == SpriteLook::Glyph) out.Add(art->art);
  out.Add("</span>");
}

// `path` is the object's own path; it is lent to the children for theirs and given back.
void Render(const SceneObject& object, std::string& path, Writer& out) {
  if (!object.activeSelf()) return;
  const auto children = Steps(object.Children());
  const auto start = out.Here();
  const Parts parts(object);
  const auto* button = parts.button;
  const auto* image = parts.image;
  OpenElement(object, parts, children, path, out);
  const auto content = out.Here();
  AddImage(object, image, out);
  if (const auto* text = parts.text; text && !text->text.empty()) {
    out.Add("<p style=\"color:" + Css(text->color) + "\">");
    out.AddEscaped(text->text);
    out.Add("</p>");
  }
  const std::size_t length = path.size();
  for (const auto& [child, step] : children) {
    path.append("/").append(step);
    Render(*child, path, out);
    path.resize(length);
  }
  // An object that shows nothing leaves no trace; a button stays pressable and a panel
  // still covers what is below it.
  const bool empty = out.Here().html == content.html;
  if (empty && !button && !ShowsAlone(image)) {
    out.Rewind(start);
    return;
  }
  out.Add(button ? "</button>" : "</div>");
}

}  // namespace

ScreenHtml RenderScreen(const Engine& engine, double pixelRatio) {
  Writer out;
  out.pixelRatio = pixelRatio > 0 ? pixelRatio : 1;
  // The style is the same on every screen: the signature need not hold it.
  out.screen.html.reserve(4096);
  out.screen.signature.reserve(4096);
  out.screen.html += kStyle;
  for (const auto& [root, step] : Steps(engine.Roots())) {
    std::string path = step;
    Render(*root, path, out);
  }
  return std::move(out.screen);
}

Button* FindButton(const Engine& engine, std::string_view path) {
  std::vector<SceneObject*> level = engine.Roots();
  SceneObject* found = nullptr;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    found = nullptr;
    for (const auto& [object, name] : Steps(level)) {
      if (name == step) found = object;
    }
    if (!found) return nullptr;
    level = found->Children();
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return found ? found->GetComponent<Button>() : nullptr;
}

}  // namespace quillfen
