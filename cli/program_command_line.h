#pragma once
// The program's own command line: the window's options, or the synthesize subcommand and its
// arguments. Parsing is a plain function over the arguments so that every outcome can be checked
// without starting Qt.

#include <optional>
#include <string>
#include <vector>

struct CommandLine {
    enum class Action {
        RunWindow,    // open the main window
        Synthesize,   // the synthesize subcommand: the arguments after it are its own
        ShowHelp,     // print HelpText, exit 0
        ShowVersion,  // print VersionText, exit 0
        Refuse,       // print error on stderr, exit 2
    };
    Action action = Action::RunWindow;
    std::optional<std::string> serviceOrigin;
    std::optional<std::string> catalogueToken;
    // With Synthesize: the subcommand's arguments, led by the service options given before it,
    // so that those after it win.
    std::vector<std::string> subcommandArguments;
    std::string error;  // why the arguments were refused
};

// arguments: everything after the program name. Options may be written "--name value" or
// "--name=value"; a later repetition wins. --help and --version win over any other option,
// but not over an argument that is refused. "synthesize", after nothing or only service
// options, leaves every later argument to that subcommand.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

std::string HelpText(const std::string& program);
std::string VersionText();
