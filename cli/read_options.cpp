/*
 * Walks the arguments once, left to right, and sorts each one into the end-of-options marker, an
 * operand or an option. It stops at the first refusal and returns that message. take and operand
 * are called in argument order, so a later repetition overwrites an earlier one in whatever take
 * stores.
 */
#include "cli/read_options.h"

#include <cstddef>

std::string ReadOptions(
    const std::vector<std::string>& arguments,
    const std::function<OptionKind(const std::string& name)>& kind,
    const std::function<std::string(const std::string& name,
                                    const std::optional<std::string>& value)>& take,
    const std::function<std::string(const std::string& argument)>& operand) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Only the first "--" ends the options; a later "--" goes to operand like any other
        // argument.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            if (!operand) {
                return "unexpected argument " + argument;
            }
            if (std::string error = operand(argument); !error.empty()) {
                return error;
            }
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // Only a long option splits at its first '=', so the value may itself hold '='. A short
        // option splits only when its first two characters name a valued option: "-ofile" gives
        // "-o" and "file", while a cluster such as "-hv" is looked up whole and found unknown.
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        } else if (!argument.starts_with("--") && argument.size() > 2 &&
                   kind(argument.substr(0, 2)) == OptionKind::Valued) {
            name = argument.substr(0, 2);
            value = argument.substr(2);
        }
        const OptionKind option = kind(name);
        if (option == OptionKind::Unknown) {
            return "unknown option " + argument;
        }
        // "--help=" counts as a value too: it is empty but present, so it is refused.
        if (option == OptionKind::Flag && value) {
            return "option " + name + " takes no value";
        }
        if (option == OptionKind::Valued && !value) {
            // A valued option takes the next argument whatever it looks like, so "--service-origin
            // --help" takes "--help" as the origin, and ++i keeps it from being read again.
            if (i + 1 == arguments.size()) {
                return "option " + name + " needs a value";
            }
            value = arguments[++i];
        }
        if (std::string error = take(name, value); !error.empty()) {
            return error;
        }
    }
    return {};
}
