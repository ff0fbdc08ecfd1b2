#pragma once
// The settings file's INI text, read and edited as bytes. It reads what earlier versions wrote
// through QSettings (quoted values, backslash and \xHHHH escapes, %XX and %UXXXX in names,
// [General] for keys outside any group) and what a user writes by hand in UTF-8. Editing keeps
// every line it does not change byte for byte: comments, unknown keys, lines it cannot read.
//
// One line is one entry; ";" or "#" at its start makes a comment, and ";" outside quotes ends a
// value. Names and values are UTF-8.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct IniSetting {
    std::string group;  // "" outside any group and in [General]
    std::string key;
    // Absent when the value is no single text: a list ("a, b") or a typed value (@ByteArray()).
    std::optional<std::string> text;
    int line = 0;  // counted from 1
};

struct IniContent {
    // False when a group line has no closing "]": the file is no INI file, and is never edited.
    bool parsed = true;
    std::vector<IniSetting> settings;  // in file order; of a key given twice the last counts
    std::vector<int> unreadableLines;  // neither group, setting, comment nor blank
};

IniContent ParseIni(std::string_view bytes);

// The setting of that key in force, or null.
const IniSetting* FindIniSetting(const IniContent& content, std::string_view group,
                                 std::string_view key);

// bytes with group/key set to value: the key's line in force is rewritten in place, a new key
// goes after the last setting of its group, a new group at the end. Absent when bytes do not
// parse. group must not be empty.
std::optional<std::string> WithIniValue(std::string_view bytes, std::string_view group,
                                        std::string_view key, std::string_view value);
