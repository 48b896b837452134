/*
 * Shapes a CLI11 app's help text and turns the outcome of its parse into an exit status. The app
 * keeps the formatter it is given here, so the help printed on request and the help appended to
 * some errors both come from the same overrides. Those list the options the app holds when the
 * help is printed.
 */
#include "backends/cli11/command_line.h"

#include <iostream>
#include <memory>
#include <sstream>

namespace quillfen::backends {
namespace {

constexpr std::size_t kHelpWidth = 90;
// The descriptions start in this column, their further lines too.
constexpr std::size_t kOptionColumn = 24;

class UnixHelp : public CLI::Formatter {
 public:
  UnixHelp() { column_width(kOptionColumn); }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const override {
    std::ostringstream out;
    out << make_usage(app, name) << "\n" << app->get_description() << "\n\n";
    // The help's own line last, as Unix tools have it.
    for (const CLI::Option* option : app->get_options()) {
      if (option != app->get_help_ptr()) out << make_option(option, false);
    }
    // Needs a help flag to exist, since the pointer is used unchecked; ShapeCommandLine sets one.
    out << make_option(app->get_help_ptr(), false);
    if (!app->get_footer().empty()) out << "\n" << app->get_footer() << "\n";
    return out.str();
  }

  // "Usage: NAME [--a X] [--b]", wrapped under the first option.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    const std::string lead = "Usage: " + name;
    std::string usage = lead;
    std::size_t lineStart = 0;
    for (const CLI::Option* option : app->get_options()) {
      if (option == app->get_help_ptr()) continue;
      const std::string item = "[" + option->get_name() + make_option_opts(option) + "]";
      // The 1 is the joining space: on a line of 80 characters an item of 9 fits at exactly 90,
      // and one of 10 wraps. Items are never split, so a very long one may overrun.
      if (usage.size() - lineStart + 1 + item.size() > kHelpWidth) {
        usage += "\n" + std::string(lead.size(), ' ');
        lineStart = usage.size() - lead.size();
      }
      usage += " " + item;
    }
    return usage + "\n";
  }
};

}  // namespace

void ShapeCommandLine(CLI::App& app) {
  app.formatter(std::make_shared<UnixHelp>());
  // CLI11 copies these defaults into an option when it is added, so options that already exist
  // keep their own policy.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_help_flag("-h,--help", "show this text");
}

CLI::ValidationError BadValue(const std::string& message) { return CLI::ValidationError(message); }

std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
  // CLI11 derives the other three exceptions from ParseError, so its handler has to stay last.
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ValidationError& e) {
    // Only the options' own checks raise these, with a message that says all.
    std::cerr << app.get_name() << ": " << e.what() << "\n";
    return 2;
  } catch (const CLI::ExtrasError&) {
    std::cerr << app.get_name() << ": unknown option " << app.remaining().front() << "\n\n"
              << app.help();
    return 2;
  } catch (const CLI::ParseError& e) {
    std::cerr << app.get_name() << ": " << e.what() << "\n\n" << app.help();
    return 2;
  }
}

}  // namespace quillfen::backends
