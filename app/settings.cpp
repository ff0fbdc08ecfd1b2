/*
 * Reads and writes the program's INI settings file: the service origin, the catalogue token and
 * the save dialog's folder. ReadSettingsFile never fails. Each ignored value, unknown key or
 * unreadable line becomes a text in problems, and the affected setting keeps its default.
 * StoreSaveFolder writes only the folder key. ConfigureService ranks the command-line option
 * first. For the token the environment comes next, then the file.
 */
#include "app/settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include "client/service_options.h"
#include "service/service_api.h"

namespace {

// Keys as QSettings lists them, section and name joined by a slash; the unknown-key check compares
// allKeys against these exact texts.
constexpr const char* kOriginKey = "service/origin";
constexpr const char* kTokenKey = "service/catalogue-token";
constexpr const char* kFolderKey = "save-dialog/folder";

// The value of a key as text; absent and a problem noted when it is not one plain text (an INI
// list such as "a, b" reads as several).
std::optional<std::string> TextValue(const QSettings& settings, const char* key,
                                     std::vector<std::string>& problems) {
    const QVariant value = settings.value(QString::fromLatin1(key));
    if (value.typeId() != QMetaType::QString) {
        problems.push_back(std::string(key) + ": not a single text value; ignored");
        return std::nullopt;
    }
    // toStdString yields UTF-8.
    return value.toString().toStdString();
}

// The service values are checked like their command-line options.
std::optional<std::string> ServiceValue(const QSettings& settings, const char* key,
                                        const char* option, std::vector<std::string>& problems) {
    std::optional<std::string> value = TextValue(settings, key, problems);
    if (!value) {
        return std::nullopt;
    }
    // A non-empty error means the command-line option would refuse this value, so the file's value
    // is dropped with the same reason.
    if (const std::string error = ServiceOptionError(option, *value); !error.empty()) {
        problems.push_back(std::string(key) + ": " + error + "; ignored");
        return std::nullopt;
    }
    return value;
}

// QSettings passes over lines it cannot read without a word; each is named here instead.
void ReportUnreadableLines(const QString& path, std::vector<std::string>& problems) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    int number = 0;
    while (!file.atEnd()) {
        // Lines are judged trimmed, so an indented comment or section counts as readable; number
        // counts every line, blank ones included.
        const QByteArray line = file.readLine().trimmed();
        ++number;
        // An '=' at position 0 has no key: "=x" is reported, while "a=" is readable.
        const bool readable = line.isEmpty() || line.startsWith(';') || line.startsWith('#') ||
                              (line.startsWith('[') && line.endsWith(']')) ||
                              (line.indexOf('=') > 0);
        if (!readable) {
            problems.push_back("line " + std::to_string(number) + ": not a setting; ignored");
        }
    }
}

}  // namespace

std::string SettingsFilePath() {
    // Returned in file system encoding; callers decode it back with QFile::decodeName.
    return QFile::encodeName(
               QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/dubdesk/dubdesk.conf"))
        .toStdString();
}

FileSettings ReadSettingsFile() {
    FileSettings read;
    const QString path = QFile::decodeName(QByteArray::fromStdString(SettingsFilePath()));
    // A missing file is no problem: problems stays empty and every setting keeps its default.
    if (!QFile::exists(path)) {
        return read;
    }
    const QSettings settings(path, QSettings::IniFormat);
    // An unparsable file is reported once, and nothing from it is used, not even keys that did
    // read.
    if (settings.status() != QSettings::NoError) {
        read.problems.push_back("cannot be read (" +
                                std::string(settings.status() == QSettings::FormatError
                                                ? "not an INI file"
                                                : "no access") +
                                "); every setting keeps its default");
        return read;
    }
    ReportUnreadableLines(path, read.problems);
    // Unknown keys are only reported; the three known ones are still read below.
    for (const QString& key : settings.allKeys()) {
        const std::string name = key.toStdString();
        if (name != kOriginKey && name != kTokenKey && name != kFolderKey) {
            read.problems.push_back(name + ": unknown setting; ignored");
        }
    }
    // An absent or refused value leaves the optional empty, so ConfigureService falls through to
    // the next source.
    if (settings.contains(QString::fromLatin1(kOriginKey))) {
        read.serviceOrigin = ServiceValue(settings, kOriginKey, "--service-origin", read.problems);
    }
    if (settings.contains(QString::fromLatin1(kTokenKey))) {
        read.catalogueToken = ServiceValue(settings, kTokenKey, "--catalogue-token", read.problems);
    }
    if (settings.contains(QString::fromLatin1(kFolderKey))) {
        if (std::optional<std::string> folder = TextValue(settings, kFolderKey, read.problems)) {
            // The folder is held as text in the file and returned in file system encoding, like
            // the other paths.
            read.saveFolder = QFile::encodeName(QString::fromStdString(*folder)).toStdString();
        }
    }
    return read;
}

bool StoreSaveFolder(const std::string& folder) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(SettingsFilePath()));
    QSettings settings(path, QSettings::IniFormat);
    // A file QSettings cannot parse is left alone rather than rewritten without its contents.
    if (settings.status() != QSettings::NoError) {
        return false;
    }
    // The folder arrives in file system encoding and is decoded, so the INI file holds it as text.
    settings.setValue(QString::fromLatin1(kFolderKey),
                      QFile::decodeName(QByteArray::fromStdString(folder)));
    settings.sync();
    // A write that sync could not finish, such as to an unwritable folder, shows in status.
    return settings.status() == QSettings::NoError;
}

std::string DefaultSaveFolder() {
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // The music folder is used only when it is known and exists; otherwise the home folder is.
    const QString folder = !music.isEmpty() && QDir(music).exists() ? music : QDir::homePath();
    return QFile::encodeName(folder).toStdString();
}

void ConfigureService(const FileSettings& file, const std::optional<std::string>& environmentToken,
                      const std::optional<std::string>& originOption,
                      const std::optional<std::string>& tokenOption) {
    // Origin: the option, else the file, else empty. With no option and no file value, the origin
    // is set to empty text.
    SetServiceOrigin(originOption.value_or(file.serviceOrigin.value_or("")));
    // Token: the option, else the environment, else the file, else empty.
    SetCatalogueAccessToken(
        tokenOption.value_or(environmentToken.value_or(file.catalogueToken.value_or(""))));
}
