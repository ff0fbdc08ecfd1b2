#pragma once
// The user's folders as the XDG base directory and user-dirs conventions name them. Paths are
// in the file-system encoding; none of them need exist.

#include <string>

// $HOME, or "/" when it is unset or empty.
std::string HomeFolder();

// $XDG_CONFIG_HOME when it is an absolute path (the convention says to ignore any other), else
// ~/.config.
std::string ConfigHomeFolder();

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache: what can be made again.
std::string CacheHomeFolder();

// $XDG_STATE_HOME when it is an absolute path, else ~/.local/state: what is worth keeping
// between runs but is not a setting (logs).
std::string StateHomeFolder();

// XDG_MUSIC_DIR of user-dirs.dirs in the config folder ("$HOME/..." or an absolute path, the
// last line naming it counts), else ~/Music.
std::string MusicFolder();
