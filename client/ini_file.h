#pragma once
// An INI settings file on disk (see ini_text.h for what it may hold). Reading never fails
// loudly; storing a value replaces the file atomically, keeping every other line of it.

#include <string>
#include <string_view>

#include "client/ini_text.h"

enum class IniFileState {
    Read,
    Missing,    // no file there: no values, nothing wrong
    NoAccess,   // there, but it cannot be read
    NotIniFile  // read, but it does not parse (IniContent::parsed)
};

struct IniFile {
    IniFileState state = IniFileState::Missing;
    IniContent content;
};

IniFile ReadIniFile(const std::string& path);

// Sets group/key to value in the file at path, creating the file and its folders when missing.
// The new content goes to a temporary file in the same folder that then replaces the file, so a
// crash never leaves half a file; a file that does not parse is left alone. Empty when stored,
// else why not.
std::string StoreIniValue(const std::string& path, std::string_view group, std::string_view key,
                          std::string_view value);
