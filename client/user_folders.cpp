#include "client/user_folders.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// "/home/user/" and "/home/user" name one folder; "/" stays.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// rest ("/..." or empty) below the home folder, with one slash where home is "/".
std::string InHome(std::string_view rest) {
    const std::string home = HomeFolder();
    return rest.empty() ? home : (home == "/" ? "" : home) + std::string(rest);
}

// The folder an XDG base directory variable names when it is absolute (the convention says to
// ignore any other value), else its default below the home folder.
std::string BaseFolder(const char* variable, std::string_view inHome) {
    const std::string configured = Variable(variable);
    if (configured.starts_with('/')) {
        return WithoutTrailingSlash(configured);
    }
    return InHome(inHome);
}

}  // namespace

std::string HomeFolder() {
    const std::string home = Variable("HOME");
    return home.empty() ? "/" : WithoutTrailingSlash(home);
}

std::string ConfigHomeFolder() {
    return BaseFolder("XDG_CONFIG_HOME", "/.config");
}

std::string CacheHomeFolder() {
    return BaseFolder("XDG_CACHE_HOME", "/.cache");
}

std::string StateHomeFolder() {
    return BaseFolder("XDG_STATE_HOME", "/.local/state");
}

std::string MusicFolder() {
    std::ifstream dirs(ConfigHomeFolder() + "/user-dirs.dirs");
    constexpr std::string_view kKey = "XDG_MUSIC_DIR=";
    std::string music;
    for (std::string line; std::getline(dirs, line);) {
        if (!line.starts_with(kKey)) {
            continue;
        }
        std::string_view value = std::string_view(line).substr(kKey.size());
        if (value.size() > 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.starts_with("$HOME")) {
            music = InHome(value.substr(5));
        } else if (value.starts_with('/')) {
            music = value;
        }
    }
    return music.empty() ? InHome("/Music") : WithoutTrailingSlash(music);
}
