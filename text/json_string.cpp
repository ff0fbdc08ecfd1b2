#include "text/json_string.h"

#include "protocol/utf8.h"
#include "text/code_page.h"
#include "text/text_scan.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendUnicodeEscape(std::string& out, unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(unit >> shift) & 0xF];
}

// Appends the escape of a character JSON does not allow as it stands, a quote, a backslash or a
// control character; false (nothing appended) for any other character. Control characters with
// a short form get it when shortForms is set, else \u00XX.
bool AppendJsonEscape(std::string& out, long value, bool shortForms) {
    if (value == '"' || value == '\\') {
        out += '\\';
        out += static_cast<char>(value);
    } else if (shortForms && (value == '\n' || value == '\r' || value == '\t')) {
        out += value == '\n' ? "\\n" : value == '\r' ? "\\r" : "\\t";
    } else if (value >= 0 && value < 0x20) {
        AppendUnicodeEscape(out, static_cast<unsigned>(value));
    } else {
        return false;
    }
    return true;
}

void AppendUtf8(std::string& out, unsigned long value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | value >> 6);
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | value >> 12);
        out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | value >> 18);
        out += static_cast<char>(0x80 | (value >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// The four hexadecimal digits at text[at]; nothing when they are not all there.
std::optional<unsigned long> HexUnit(const std::string& text, std::size_t at) {
    if (at + 4 > text.size()) {
        return std::nullopt;
    }
    unsigned long unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        unit = unit << 4 | static_cast<unsigned long>(digit);
    }
    return unit;
}

}  // namespace

std::optional<std::string> JsonStringMember(const std::string& utf8, const std::string& key) {
    const std::string marker = "\"" + key + "\"";
    for (std::size_t found = utf8.find(marker); found != std::string::npos;
         found = utf8.find(marker, found + 1)) {
        std::size_t at = utf8.find_first_not_of(" \t\r\n", found + marker.size());
        if (at == std::string::npos || utf8[at] != ':') {
            continue;  // the name appeared as a value
        }
        at = utf8.find_first_not_of(" \t\r\n", at + 1);
        if (at == std::string::npos || utf8[at] != '"') {
            continue;  // not a string member
        }
        std::string value;
        // In UTF-8 no byte of a longer character is a quote or a backslash: bytes will do.
        for (++at; at < utf8.size(); ++at) {
            const char c = utf8[at];
            if (c == '"') {
                return value;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            if (++at == utf8.size()) {
                break;
            }
            switch (const char escaped = utf8[at]) {
                case 'b':
                    value += '\b';
                    break;
                case 'f':
                    value += '\f';
                    break;
                case 'n':
                    value += '\n';
                    break;
                case 'r':
                    value += '\r';
                    break;
                case 't':
                    value += '\t';
                    break;
                case 'u': {
                    std::optional<unsigned long> unit = HexUnit(utf8, at + 1);
                    if (!unit) {
                        // One byte for the two of a broken escape: a value never grows past
                        // its answer, which the answer's limit then bounds.
                        value += '?';
                        break;
                    }
                    at += 4;
                    if (*unit >= 0xD800 && *unit < 0xDC00 && utf8.compare(at + 1, 2, "\\u") == 0) {
                        const std::optional<unsigned long> low = HexUnit(utf8, at + 3);
                        if (low && *low >= 0xDC00 && *low < 0xE000) {
                            unit = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                            at += 6;
                        }
                    }
                    AppendUtf8(value, *unit >= 0xD800 && *unit < 0xE000 ? 0xFFFD : *unit);
                    break;
                }
                default:  // '"', '\\', '/' and anything a lenient writer escaped
                    value += escaped;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::string JsonEscape(const std::string& text) {
    // Escaping works on the characters a decoder sees. A stray lead byte would otherwise pair
    // with the escaping backslash after it and unescape the quote that follows; in UTF-8 no
    // byte of a longer character is ever ASCII, so escaping there is exact.
    const std::string utf8 = AnsiTextToUtf8(text);
    std::string escaped;
    escaped.reserve(utf8.size());
    for (const char c : utf8) {
        if (!AppendJsonEscape(escaped, static_cast<unsigned char>(c), false)) {
            escaped += c;
        }
    }
    const std::string gbk = Utf8TextToAnsi(escaped);

    std::string result;
    result.reserve(gbk.size());
    for (size_t i = 0; i < gbk.size();) {
        const size_t length = CharacterLength(gbk, i);
        if (length == 2 && gbk[i + 1] == '\\') {
            const std::string wide = TextToWide(gbk.substr(i, 2), kCodePageGbk);
            AppendUnicodeEscape(
                result, static_cast<unsigned char>(wide[0]) |
                            static_cast<unsigned>(static_cast<unsigned char>(wide[1])) << 8);
        } else {
            result.append(gbk, i, length);
        }
        i += length;
    }
    return result;
}

std::string JsonStringFromUtf8(const std::string& utf8) {
    std::string json = "\"";
    json.reserve(utf8.size() + 2);
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto [value, length] = NextUtf8Character(utf8, pos);
        if (value < 0) {
            json += "\\uFFFD";
        } else if (!AppendJsonEscape(json, value, true)) {
            json.append(utf8, pos, length);
        }
        pos += length;
    }
    return json + "\"";
}
