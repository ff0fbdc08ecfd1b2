#include "client/ini_text.h"

#include <cstddef>
#include <cstdint>

#include "protocol/percent_decoding.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A code point as UTF-8; one no UTF-8 can hold (a surrogate, beyond U+10FFFF) as U+FFFD.
void AppendUtf8(char32_t c, std::string& out) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A group or key name: "\" stands for "/", %XX and %UXXXX for the code point (QSettings wrote
// every character outside A-Z a-z 0-9 _ - . that way); anything else is taken as it is.
std::string UnescapedName(std::string_view raw) {
    std::string name;
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] == '\\') {
            name += '/';
            ++i;
            continue;
        }
        if (raw[i] == '%') {
            const bool wide = i + 1 < raw.size() && raw[i + 1] == 'U';
            const std::size_t first = i + (wide ? 2 : 1);
            const std::size_t digits = wide ? 4 : 2;
            char32_t value = 0;
            std::size_t read = 0;
            for (; read < digits && first + read < raw.size(); ++read) {
                const int digit = HexDigitValue(raw[first + read]);
                if (digit < 0) {
                    break;
                }
                value = value << 4 | static_cast<char32_t>(digit);
            }
            if (read == digits) {
                AppendUtf8(value, name);
                i = first + digits;
                continue;
            }
        }
        name += raw[i++];
    }
    return name;
}

// Where the line's content ends: at the first ";" outside quotes (an escaped one counts not), or
// npos when a quote is left open.
std::size_t ContentEnd(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ';' && !quoted) {
            return i;
        }
    }
    return quoted ? std::string_view::npos : line.size();
}

// What a C escape letter after "\" stands for; 0 for a letter that stands for nothing.
char NamedEscape(char letter) {
    switch (letter) {
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        case '"':
        case '?':
        case '\'':
        case '\\':
            return letter;
        default:
            return 0;
    }
}

// Values QSettings wrote for types other than text; "@String(...)" holds text.
bool IsTypedValue(std::string_view value) {
    for (const std::string_view type :
         {"@ByteArray(", "@Variant(", "@Invalid()", "@DateTime(", "@Rect(", "@Size(", "@Point("}) {
        if (value.starts_with(type)) {
            return true;
        }
    }
    return false;
}

// A value as QSettings reads its INI format: blanks around it dropped unless quoted, quotes
// joined away, C escapes with \xHHHH and octal as code points, and an unquoted "," making a list.
// Absent for a list or a typed value.
std::optional<std::string> UnescapedValue(std::string_view raw) {
    std::string value;
    bool quoted = false;     // inside quotes now
    bool wasQuoted = false;  // some of the value was quoted: trailing blanks are meant
    std::size_t keep = 0;    // blanks before this came from an escape and stay
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) {
            ++i;
        }
    };
    skipBlanks();
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '\\') {
            if (++i == raw.size()) {
                break;
            }
            const char e = raw[i++];
            if (const char named = NamedEscape(e); named != 0) {
                value += named;
            } else if (e == 'x' || (e >= '0' && e <= '7')) {
                const int base = e == 'x' ? 16 : 8;
                char32_t code = e == 'x' ? 0 : static_cast<char32_t>(e - '0');
                bool any = e != 'x';
                for (int digit;
                     i < raw.size() && (digit = HexDigitValue(raw[i])) >= 0 && digit < base; ++i) {
                    code = code > 0x10FFFF ? code : code * base + static_cast<char32_t>(digit);
                    any = true;
                }
                if (any) {
                    AppendUtf8(code, value);
                }
            }  // any other escaped character is dropped, as QSettings drops it
            keep = value.size();
        } else if (c == '"') {
            ++i;
            quoted = !quoted;
            wasQuoted = true;
            if (!quoted) {
                skipBlanks();
            }
        } else if (c == ',' && !quoted) {
            return std::nullopt;
        } else {
            value += c;
            ++i;
        }
    }
    if (!wasQuoted) {
        while (value.size() > keep && (value.back() == ' ' || value.back() == '\t')) {
            value.pop_back();
        }
    }
    if (value.starts_with("@@")) {
        return value.substr(1);
    }
    if (value.starts_with("@String(") && value.ends_with(')')) {
        return value.substr(8, value.size() - 9);
    }
    if (IsTypedValue(value)) {
        return std::nullopt;
    }
    return value;
}

// A name written so that UnescapedName gives it back: UTF-8 stays readable, the ASCII
// characters that could be taken for syntax become %XX.
std::string EscapedName(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string raw;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/') {
            raw += '\\';
        } else if (u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') {
            raw += c;
        } else {
            raw += '%';
            raw += kHex[u >> 4];
            raw += kHex[u & 0xF];
        }
    }
    return raw;
}

// A value written so that UnescapedValue gives it back, the way QSettings wrote it.
std::string EscapedValue(std::string_view value) {
    static constexpr std::string_view kNamed = "\a\b\f\n\r\t\v";
    static constexpr std::string_view kLetters = "abfnrtv";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string raw = value.starts_with('@') ? "@" : "";
    bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
    bool escaped = false;  // the last character went out as \x..: a hex digit now would join it
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        quote = quote || c == ';' || c == ',' || c == '=';
        const std::size_t named = kNamed.find(c);
        const bool control = (u < 0x20 || u == 0x7F) && named == std::string_view::npos;
        const bool joining = escaped && HexDigitValue(c) >= 0;
        if (c == '"' || c == '\\') {
            (raw += '\\') += c;
        } else if (named != std::string_view::npos) {
            (raw += '\\') += kLetters[named];
        } else if (control || joining) {
            raw += "\\x";
            if (u >= 0x10) {
                raw += kHex[u >> 4];
            }
            raw += kHex[u & 0xF];
        } else {
            raw += c;
        }
        escaped = control || joining;
    }
    return quote ? '"' + raw + '"' : raw;
}

enum class LineKind { Blank, Comment, Group, Setting, Unreadable };

struct Line {
    std::size_t begin = 0;
    std::size_t end = 0;   // where its line break starts
    std::size_t next = 0;  // where the next line starts
    LineKind kind = LineKind::Blank;
    std::string group;           // the group it is in, or heads
    std::string key;             // of a setting
    std::size_t valueBegin = 0;  // of a setting: just after its "="
    std::optional<std::string> text;
};

struct ParsedLines {
    bool parsed = true;
    std::vector<Line> lines;
};

Line ReadLine(std::string_view bytes, Line line, std::string& group, bool& parsed) {
    const std::string_view whole = bytes.substr(line.begin, line.end - line.begin);
    const std::string_view trimmed = Trimmed(whole);
    line.group = group;
    if (trimmed.empty()) {
        line.kind = LineKind::Blank;
    } else if (trimmed.front() == ';' || trimmed.front() == '#') {
        line.kind = LineKind::Comment;
    } else if (trimmed.front() == '[') {
        const std::size_t close = trimmed.find(']');
        if (close == std::string_view::npos) {
            parsed = false;
            line.kind = LineKind::Unreadable;
            return line;
        }
        const std::string_view raw = Trimmed(trimmed.substr(1, close - 1));
        // QSettings kept the keys outside any group in [General], and a group of that name as
        // [%General].
        group = raw == "General" ? "" : raw == "%General" ? "General" : UnescapedName(raw);
        line.kind = LineKind::Group;
        line.group = group;
    } else {
        const std::size_t contentEnd = ContentEnd(whole);
        const std::string_view content = whole.substr(0, contentEnd);
        const std::size_t equals = content.find('=');
        const std::string_view key =
            equals == std::string_view::npos ? "" : Trimmed(content.substr(0, equals));
        if (contentEnd == std::string_view::npos || key.empty()) {
            line.kind = LineKind::Unreadable;
            return line;
        }
        line.kind = LineKind::Setting;
        line.key = UnescapedName(key);
        line.valueBegin = line.begin + equals + 1;
        line.text = UnescapedValue(content.substr(equals + 1));
    }
    return line;
}

ParsedLines ParseLines(std::string_view bytes) {
    ParsedLines parsed;
    if (bytes.find('\0') != std::string_view::npos) {
        parsed.parsed = false;
        return parsed;
    }
    std::string group;
    std::size_t at = bytes.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    while (at < bytes.size()) {
        Line line;
        line.begin = at;
        line.end = bytes.find_first_of("\r\n", at);
        if (line.end == std::string_view::npos) {
            line.end = bytes.size();
        }
        line.next = line.end;
        if (line.next < bytes.size()) {
            line.next += bytes.substr(line.next).starts_with("\r\n") ? 2 : 1;
        }
        at = line.next;
        parsed.lines.push_back(ReadLine(bytes, std::move(line), group, parsed.parsed));
    }
    return parsed;
}

std::string_view LineBreakOf(std::string_view bytes) {
    const std::size_t at = bytes.find_first_of("\r\n");
    if (at == std::string_view::npos || bytes[at] == '\n') {
        return "\n";
    }
    return bytes.substr(at).starts_with("\r\n") ? "\r\n" : "\r";
}

}  // namespace

IniContent ParseIni(std::string_view bytes) {
    const ParsedLines parsed = ParseLines(bytes);
    IniContent content;
    content.parsed = parsed.parsed;
    for (std::size_t i = 0; i < parsed.lines.size(); ++i) {
        const Line& line = parsed.lines[i];
        const int number = static_cast<int>(i) + 1;
        if (line.kind == LineKind::Setting) {
            content.settings.push_back({line.group, line.key, line.text, number});
        } else if (line.kind == LineKind::Unreadable) {
            content.unreadableLines.push_back(number);
        }
    }
    return content;
}

const IniSetting* FindIniSetting(const IniContent& content, std::string_view group,
                                 std::string_view key) {
    for (auto it = content.settings.rbegin(); it != content.settings.rend(); ++it) {
        if (it->group == group && it->key == key) {
            return &*it;
        }
    }
    return nullptr;
}

std::optional<std::string> WithIniValue(std::string_view bytes, std::string_view group,
                                        std::string_view key, std::string_view value) {
    const ParsedLines parsed = ParseLines(bytes);
    if (!parsed.parsed || group.empty()) {
        return std::nullopt;
    }
    const std::string_view lineBreak = LineBreakOf(bytes);
    const std::string setting = EscapedName(key) + "=" + EscapedValue(value);

    const Line* inForce = nullptr;
    const Line* lastOfGroup = nullptr;
    for (const Line& line : parsed.lines) {
        if (line.group != group) {
            continue;
        }
        if (line.kind == LineKind::Setting && line.key == key) {
            inForce = &line;
        }
        if (line.kind == LineKind::Setting || line.kind == LineKind::Group) {
            lastOfGroup = &line;
        }
    }
    std::string edited(bytes);
    if (inForce != nullptr) {
        // The key as the file spells it stays; only what follows "=" is new.
        return edited.replace(inForce->valueBegin, inForce->end - inForce->valueBegin,
                              EscapedValue(value));
    }
    if (lastOfGroup != nullptr) {
        const bool hasBreak = lastOfGroup->next > lastOfGroup->end;
        return edited.insert(lastOfGroup->next, hasBreak ? setting + std::string(lineBreak)
                                                         : std::string(lineBreak) + setting);
    }
    if (!edited.empty() && edited.back() != '\n' && edited.back() != '\r') {
        edited += lineBreak;
    }
    // A blank line before the new group, as QSettings kept them apart.
    if (!parsed.lines.empty() && parsed.lines.back().kind != LineKind::Blank) {
        edited += lineBreak;
    }
    // [General] holds the keys outside any group.
    const std::string groupName = group == "General" ? "%General" : EscapedName(group);
    return edited.append("[")
        .append(groupName)
        .append("]")
        .append(lineBreak)
        .append(setting)
        .append(lineBreak);
}
