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

}  // namespace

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
