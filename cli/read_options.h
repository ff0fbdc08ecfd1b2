#pragma once
// How the program's command lines are read: one routine for options and operands, so the
// window's options and the synthesize subcommand's follow the same habits.

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What an option name is to a command: unknown, a flag, or an option that takes a value.
enum class OptionKind { Unknown, Flag, Valued };

// Reads arguments in order, as "--name value", "--name=value", "-n value", "-nvalue" or a flag,
// and hands each option to take (with no value for a flag). An argument that is no option ("-"
// counts as one, and so does everything after "--") goes to operand; without operand it is
// refused. Returns the first refusal: an unknown option or argument, a flag given a value, an
// option missing its value, or take's or operand's own non-empty answer. Empty when every
// argument was taken.
std::string ReadOptions(
    const std::vector<std::string>& arguments,
    const std::function<OptionKind(const std::string& name)>& kind,
    const std::function<std::string(const std::string& name,
                                    const std::optional<std::string>& value)>& take,
    const std::function<std::string(const std::string& argument)>& operand = {});
