/*
 * Checks whether a name is taken and gives a chosen name the MP3 suffix, on plain strings.
 */
#include "client/audio_file.h"

#include <filesystem>
#include <system_error>

bool PathExists(const std::string& path) {
    std::error_code error;
    // symlink_status rather than status, so a dangling link counts as taken; with the error_code
    // overload a failed lookup reads as absent instead of throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string Mp3PathFor(const std::string& chosen) {
    const std::string suffix = ".mp3";
    if (chosen.size() >= suffix.size()) {
        std::string ending = chosen.substr(chosen.size() - suffix.size());
        // Only ASCII letters are lowered: "Talk.MP3" is kept as it is, while "talk.mp" becomes
        // "talk.mp.mp3".
        for (char& c : ending) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        if (ending == suffix) {
            return chosen;
        }
    }
    return chosen + suffix;
}
