#pragma once
// The executables' command lines on CLI11: a help in the shape of a Unix tool's (a usage line
// of every option, the description, one line or more an option, a footer) and errors that name
// the option, with exit status 2.
//   CLI::App app("Runs ...", "quillfen");  ShapeCommandLine(app);
//   app.add_option("--config", path, "the configuration file")->type_name("FILE");
//   if (const auto exitCode = ParseCommandLine(app, argc, argv)) return *exitCode;

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace quillfen::backends {

// Gives `app` that help and "-h,--help", and options that take their last value when given
// twice, so that later arguments override earlier ones. Before the options are added.
void ShapeCommandLine(CLI::App& app);

// A value that an option's own check refused; `message` is the whole text, "--x needs ...".
CLI::ValidationError BadValue(const std::string& message);

// Parses; returns the exit status when the program is to end at once: 0 after the help, on
// stdout; 2 after an error, named on stderr ("PROGRAM: ...").
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv);

}  // namespace quillfen::backends
