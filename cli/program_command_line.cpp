/*
 * Splits the program's arguments into its own options and the arguments of the synthesize
 * subcommand. The position of "synthesize" is found first, and only the arguments before it are
 * read here, through ReadOptions with two lambdas. The kind lambda decides which names are flags
 * and which take values, and the take lambda records flags and checked service values into the
 * CommandLine being built. The action is chosen only after every one of these options has been
 * read, so a refused argument wins over --help or --version. HelpText and VersionText build what
 * the ShowHelp and ShowVersion actions print.
 */
#include "cli/program_command_line.h"

#include <algorithm>
#include <cstddef>

#include "cli/read_options.h"
#include "client/service_options.h"
#include "service/service_api.h"

namespace {

// Only action and error are set, so a refused line carries no service origin or catalogue token.
CommandLine Refused(std::string error) {
    CommandLine refused;
    refused.action = CommandLine::Action::Refuse;
    refused.error = std::move(error);
    return refused;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    // The subcommand may follow service options; everything before it is the program's.
    std::size_t subcommand = 0;
    // When IsServiceOption accepts an argument, the next one is stepped over as its value, so that
    // value is never taken for the subcommand. With {"--service-origin", "synthesize",
    // "synthesize", "--text", "x"}, index 0 steps to 2, which is the subcommand, and "--text x" is
    // left to it.
    while (subcommand < arguments.size() && arguments[subcommand] != "synthesize") {
        subcommand += IsServiceOption(arguments[subcommand]) ? 2 : 1;
    }
    // A trailing service option without its value leaves subcommand one past the end; min keeps
    // the slice inside arguments, and ReadOptions then reports the missing value.
    const std::vector<std::string> own(
        arguments.begin(),
        arguments.begin() + static_cast<std::ptrdiff_t>(std::min(subcommand, arguments.size())));
    bool help = false;
    bool version = false;
    const auto kind = [](const std::string& name) {
        return name == "--help" || name == "-h" || name == "--version" ? OptionKind::Flag
               : IsServiceOption(name)                                 ? OptionKind::Valued
                                                                       : OptionKind::Unknown;
    };
    // Flags arrive with no value, and every flag other than --version counts as help. Every valued
    // name other than --service-origin is stored as the catalogue token, and a repetition
    // overwrites the earlier value.
    const auto take = [&](const std::string& name, const std::optional<std::string>& value) {
        if (!value) {
            (name == "--version" ? version : help) = true;
            return std::string();
        }
        std::string error = ServiceOptionError(name, *value);
        if (error.empty()) {
            (name == "--service-origin" ? line.serviceOrigin : line.catalogueToken) = *value;
        }
        return error;
    };
    if (std::string error = ReadOptions(own, kind, take); !error.empty()) {
        return Refused(std::move(error));
    }
    if (subcommand < arguments.size()) {
        // The subcommand's own --help comes after "synthesize" and is not in own, so only a help
        // or version flag written before the subcommand is refused here.
        if (help || version) {
            return Refused("unexpected argument synthesize");
        }
        line.action = CommandLine::Action::Synthesize;
        line.subcommandArguments = own;
        line.subcommandArguments.insert(
            line.subcommandArguments.end(),
            arguments.begin() + static_cast<std::ptrdiff_t>(subcommand) + 1, arguments.end());
    } else if (help) {
        // Help is tested before version, so it is shown when both are given; with neither and no
        // subcommand, the action stays RunWindow.
        line.action = CommandLine::Action::ShowHelp;
    } else if (version) {
        line.action = CommandLine::Action::ShowVersion;
    }
    return line;
}

// The default origin and the variable name are built in from constants, so the text follows them.
std::string HelpText(const std::string& program) {
    return "Usage: " + program +
           " [options]\n"
           "       " +
           program + " synthesize [options]   (no window; see '" + program +
           " synthesize --help')\n"
           "Desktop client of the dubbing service: type a text, choose a voice and background\n"
           "music, and Play saves the spoken text as an MP3 file and plays it.\n"
           "\n"
           "Options:\n"
           "  --service-origin URL     where the dubbing service lives, http://host[:port] or\n"
           "                           https://host[:port] (default " +
           std::string(kDefaultServiceOrigin) +
           ",\n"
           "                           the local dubbing server dubdesk-server, started in the\n"
           "                           background when nothing answers there and ending by\n"
           "                           itself when idle; its log: ~/.local/state/dubdesk)\n"
           "  --catalogue-token TOKEN  access token for the catalogue requests (default: the\n"
           "                           local dubbing server's development token); the\n"
           "                           environment variable " +
           std::string(kCatalogueTokenVariable) +
           " gives it\n"
           "                           without showing it in the process list\n"
           "  -h, --help               show this help and exit\n"
           "  --version                show the version and exit\n"
           "\n"
           "Settings file: ~/.config/dubdesk/dubdesk.conf "
           "($XDG_CONFIG_HOME/dubdesk/dubdesk.conf),\n"
           "keys origin and catalogue-token in its [service] group. The environment variable\n"
           "overrides the file, and the options override both.\n";
}

// DUBDESK_VERSION must expand to something that can be appended to a std::string, such as a string
// literal.
std::string VersionText() {
    return std::string("dubdesk ") + DUBDESK_VERSION + "\n";
}
