/*
 * Reads the INI settings file through ReadIniFile and turns every value it cannot use into a
 * one-line problem instead of failing, then picks the service values in force. ReadSettingsFile
 * returns early when the file is missing or unreadable. Otherwise it reports unreadable lines,
 * then unknown keys, then checks the service values with the same ServiceOptionError as the
 * command line, and finally collects the [cast] entries in file order. The Key constants, together
 * with kCastGroup, are the names both the readers and ReportUnknownKeys go by: a key read but not
 * added to ReportUnknownKeys' test is still reported as unknown. StoreSaveFolder writes one key
 * back, and ConfigureService layers option, environment, file and default.
 */
#include "client/settings.h"

#include <sys/stat.h>

#include <set>

#include "client/ini_file.h"
#include "client/local_server.h"
#include "client/service_options.h"
#include "client/user_folders.h"
#include "service/service_api.h"

namespace {

struct Key {
    const char* group;
    const char* key;
};
constexpr Key kOriginKey = {"service", "origin"};
constexpr Key kTokenKey = {"service", "catalogue-token"};
constexpr Key kFolderKey = {"save-dialog", "folder"};
// Every key of this group is a role label; its value the speaker it stands for.
constexpr const char* kCastGroup = "cast";

// How problems name a setting: "group/key", or the key alone outside any group.
std::string SettingName(const std::string& group, const std::string& key) {
    // For example "service/origin"; a key before any group header is named by itself.
    return group.empty() ? key : group + "/" + key;
}

std::string SettingName(const Key& key) {
    return SettingName(key.group, key.key);
}

// The text of a key the file gives, absent when it gives none; a problem is noted when it is not
// one plain text (an INI list such as "a, b" reads as several).
std::optional<std::string> TextValue(const IniContent& content, const Key& key,
                                     std::vector<std::string>& problems) {
    const IniSetting* setting = FindIniSetting(content, key.group, key.key);
    if (setting == nullptr) {
        return std::nullopt;
    }
    // A key that is present but holds no single text gives a problem and, through the empty
    // optional returned below, no value.
    if (!setting->text) {
        problems.push_back(SettingName(key) + ": not a single text value; ignored");
    }
    return setting->text;
}

// The service values are checked like their command-line options.
std::optional<std::string> ServiceValue(const IniContent& content, const Key& key,
                                        const char* option, std::vector<std::string>& problems) {
    std::optional<std::string> value = TextValue(content, key, problems);
    if (!value) {
        return std::nullopt;
    }
    // The option name chooses the check, and the problem reads like "service/origin: malformed
    // service origin ...; ignored".
    if (const std::string error = ServiceOptionError(option, *value); !error.empty()) {
        problems.push_back(SettingName(key) + ": " + error + "; ignored");
        return std::nullopt;
    }
    return value;
}

// Each key the program does not know, once, in the order of their names.
void ReportUnknownKeys(const IniContent& content, std::vector<std::string>& problems) {
    // A std::set both sorts the names and keeps a key that the file repeats from being reported
    // twice.
    std::set<std::string> unknown;
    for (const IniSetting& setting : content.settings) {
        const std::string name = SettingName(setting.group, setting.key);
        if (name != SettingName(kOriginKey) && name != SettingName(kTokenKey) &&
            name != SettingName(kFolderKey) && setting.group != kCastGroup) {
            unknown.insert(name);
        }
    }
    for (const std::string& name : unknown) {
        problems.push_back(name + ": unknown setting; ignored");
    }
}

bool FolderExists(const std::string& path) {
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string SettingsFilePath() {
    return ConfigHomeFolder() + "/dubdesk/dubdesk.conf";
}

FileSettings ReadSettingsFile() {
    FileSettings read;
    const IniFile file = ReadIniFile(SettingsFilePath());
    switch (file.state) {
        case IniFileState::Missing:
            // A missing file is usual on a first run, so it yields neither values nor problems.
            return read;
        case IniFileState::NoAccess:
        case IniFileState::NotIniFile:
            read.problems.push_back("cannot be read (" +
                                    std::string(file.state == IniFileState::NotIniFile
                                                    ? "not an INI file"
                                                    : "no access") +
                                    "); every setting keeps its default");
            return read;
        case IniFileState::Read:
            break;
    }
    for (const int line : file.content.unreadableLines) {
        read.problems.push_back("line " + std::to_string(line) + ": not a setting; ignored");
    }
    ReportUnknownKeys(file.content, read.problems);
    read.serviceOrigin = ServiceValue(file.content, kOriginKey, "--service-origin", read.problems);
    read.catalogueToken = ServiceValue(file.content, kTokenKey, "--catalogue-token", read.problems);
    read.saveFolder = TextValue(file.content, kFolderKey, read.problems);
    // Each non-empty entry is kept in file order, so a label given twice appears twice in cast.
    for (const IniSetting& setting : file.content.settings) {
        if (setting.group != kCastGroup) {
            continue;
        }
        if (!setting.text || setting.text->empty()) {
            read.problems.push_back(SettingName(setting.group, setting.key) +
                                    ": not a speaker's name or id; ignored");
            continue;
        }
        read.cast.emplace_back(setting.key, *setting.text);
    }
    return read;
}

bool StoreSaveFolder(const std::string& folder) {
    // StoreIniValue reports success with an empty result; any text it returns counts as failure.
    return StoreIniValue(SettingsFilePath(), kFolderKey.group, kFolderKey.key, folder).empty();
}

std::string DefaultSaveFolder() {
    const std::string music = MusicFolder();
    return FolderExists(music) ? music : HomeFolder();
}

void ConfigureService(const FileSettings& file, const std::optional<std::string>& environmentToken,
                      const std::optional<std::string>& originOption,
                      const std::optional<std::string>& tokenOption) {
    // The argument of value_or is always evaluated, so LocalServerOrigin() is called even when an
    // option or file value wins.
    SetServiceOrigin(originOption.value_or(file.serviceOrigin.value_or(LocalServerOrigin())));
    // With no source at all the token is the empty string.
    SetCatalogueAccessToken(
        tokenOption.value_or(environmentToken.value_or(file.catalogueToken.value_or(""))));
}
