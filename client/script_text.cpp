#include "client/script_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "protocol/utf8.h"
#include "text/iconv_handle.h"
#include "text/text_scan.h"

namespace {

struct Character {
    char32_t value;
    std::size_t offset;  // of its first byte in the input
};

struct Decoded {
    bool known = true;  // iconv knows the encoding
    std::vector<Character> characters;
    bool complete = true;
    std::size_t badOffset = 0;  // when not complete: the first byte that is no character
    bool truncated = false;     // ... because the input ends inside it
};

// A UTF-8 lead byte whose sequence the end of the input cuts off, the bytes it has all fitting.
bool CutOffAtEnd(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || at + length <= bytes.size()) {
        return false;
    }
    for (std::size_t i = at + 1; i < bytes.size(); ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
            return false;
        }
    }
    return true;
}

Decoded DecodeUtf8(std::string_view bytes) {
    Decoded decoded;
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Character character = NextUtf8Character(bytes, at);
        if (character.value < 0) {
            decoded.complete = false;
            decoded.badOffset = at;
            decoded.truncated = CutOffAtEnd(bytes, at);
            return decoded;
        }
        decoded.characters.push_back({static_cast<char32_t>(character.value), at});
        at += character.length;
    }
    return decoded;
}

// One character at a time, so that each keeps the offset it came from: the output has room for
// one unit, more only for a byte sequence that stands for several characters.
Decoded DecodeWithIconv(std::string_view bytes, const char* charset) {
    Decoded decoded;
    const IconvHandle cd(kIconvUcs4, charset);
    if (!cd.valid()) {
        decoded.known = false;
        return decoded;
    }
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    constexpr std::size_t kMostUnits = 4;
    std::size_t room = 1;
    while (inLeft > 0) {
        const std::size_t offset = bytes.size() - inLeft;
        wchar_t units[kMostUnits];
        char* out = reinterpret_cast<char*>(units);
        std::size_t outLeft = room * sizeof(wchar_t);
        const std::size_t rc = iconv(cd.get(), &in, &inLeft, &out, &outLeft);
        const std::size_t produced = room - outLeft / sizeof(wchar_t);
        for (std::size_t i = 0; i < produced; ++i) {
            decoded.characters.push_back({static_cast<char32_t>(units[i]), offset});
        }
        if (rc != static_cast<std::size_t>(-1)) {
            continue;
        }
        if (errno == E2BIG && (produced > 0 || room < kMostUnits)) {
            room = produced > 0 ? 1 : room * 2;
            continue;
        }
        decoded.complete = false;
        decoded.badOffset = bytes.size() - inLeft;
        decoded.truncated = errno == EINVAL;
        break;
    }
    return decoded;
}

std::string Hex(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

ScriptText Refused(ScriptTextFault fault, std::string encoding, std::size_t offset,
                   std::string reason) {
    return {.text = {},
            .encoding = std::move(encoding),
            .fault = fault,
            .offset = offset,
            .reason = std::move(reason)};
}

ScriptText Undecodable(std::string_view bytes, const Decoded& decoded, std::string encoding,
                       const std::string& guesses) {
    const std::size_t at = decoded.badOffset;
    std::string reason =
        guesses + "byte " + Hex("0x%02X", static_cast<unsigned char>(bytes[at])) + " at offset " +
        std::to_string(at) +
        (decoded.truncated ? " starts a character the input ends inside" : " is not " + encoding);
    return Refused(ScriptTextFault::Undecodable, std::move(encoding), at, std::move(reason));
}

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// The characters as code page 936, line ends as LF; a byte-order mark is no text.
ScriptText InCodePage936(const Decoded& decoded, std::string encoding) {
    const IconvHandle cd(kIconvCodePage936, kIconvUcs4);
    std::string text;
    const std::vector<Character>& characters = decoded.characters;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto [c, offset] = characters[i];
        if (i == 0 && c == 0xFEFF) {
            continue;
        }
        if (c == '\r' || c == '\n' || c == '\t') {
            text += c == '\r' ? '\n' : static_cast<char>(c);
            if (c == '\r' && i + 1 < characters.size() && characters[i + 1].value == '\n') {
                ++i;
            }
        } else if (IsControl(c)) {
            return Refused(
                ScriptTextFault::ControlCharacter, std::move(encoding), offset,
                "control character " + Hex("U+%04X", c) + " at offset " + std::to_string(offset));
        } else if (c < 0x80) {
            text += static_cast<char>(c);  // ASCII is the same in code page 936
        } else {
            wchar_t unit = static_cast<wchar_t>(c);
            char* in = reinterpret_cast<char*>(&unit);
            std::size_t inLeft = sizeof unit;
            char bytes[8];
            char* out = bytes;
            std::size_t outLeft = sizeof bytes;
            if (iconv(cd.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
                return Refused(ScriptTextFault::NotInCodePage936, std::move(encoding), offset,
                               "character " + Hex("U+%04X", c) + " at offset " +
                                   std::to_string(offset) + " is not in code page 936");
            }
            text.append(bytes, out);
        }
    }
    return {.text = std::move(text),
            .encoding = std::move(encoding),
            .fault = ScriptTextFault::None,
            .offset = 0,
            .reason = {}};
}

ScriptText Named(std::string_view bytes, const std::string& encoding) {
    const Decoded decoded = DecodeWithIconv(bytes, encoding.c_str());
    if (!decoded.known) {
        return Refused(ScriptTextFault::UnknownEncoding, encoding, 0,
                       "iconv knows no encoding \"" + encoding + "\"");
    }
    if (!decoded.complete) {
        return Undecodable(bytes, decoded, encoding, "");
    }
    return InCodePage936(decoded, encoding);
}

}  // namespace

ScriptText DecodeScriptText(std::string_view bytes, const std::string& encoding) {
    if (!encoding.empty()) {
        return Named(bytes, encoding);
    }
    // A byte-order mark says what follows; the mark itself is dropped with the text's first
    // character.
    if (bytes.starts_with("\xFF\xFE")) {
        return Named(bytes, "UTF-16LE");
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return Named(bytes, "UTF-16BE");
    }
    const Decoded utf8 = DecodeUtf8(bytes);
    if (utf8.complete) {
        return InCodePage936(utf8, "UTF-8");
    }
    // Characters of several bytes hardly form UTF-8 by chance: bytes that do so before they go
    // wrong are spoilt UTF-8. Cut off by the end of the input (a broken pipe or download), they
    // are refused as such rather than read as GBK that happens to fit.
    const bool looksUtf8 = std::any_of(utf8.characters.begin(), utf8.characters.end(),
                                       [](const Character& c) { return c.value >= 0x80; });
    if (bytes.starts_with("\xEF\xBB\xBF") || (looksUtf8 && utf8.truncated)) {
        return Undecodable(bytes, utf8, "UTF-8", "");
    }
    // GBK is code page 936 itself; GB18030 adds four-byte characters, refused below unless
    // code page 936 has them too.
    const Decoded gbk = DecodeWithIconv(bytes, kIconvCodePage936);
    if (gbk.complete) {
        return InCodePage936(gbk, "GBK");
    }
    const Decoded gb18030 = DecodeWithIconv(bytes, "GB18030");
    if (gb18030.complete) {
        return InCodePage936(gb18030, "GB18030");
    }
    // None fits: name spoilt UTF-8 as such, else the one read furthest.
    const std::string guesses = "neither UTF-8 nor GBK/GB18030; ";
    if (looksUtf8 || (utf8.badOffset >= gbk.badOffset && utf8.badOffset >= gb18030.badOffset)) {
        return Undecodable(bytes, utf8, "UTF-8", guesses + "as UTF-8, ");
    }
    if (gbk.badOffset >= gb18030.badOffset) {
        return Undecodable(bytes, gbk, "GBK", guesses + "as GBK, ");
    }
    return Undecodable(bytes, gb18030, "GB18030", guesses + "as GB18030, ");
}

std::optional<std::size_t> FirstControlCharacter(std::string_view cp936) {
    std::size_t position = 0;
    // No byte below 0x80 is ever part of a two-byte character, so the bytes tell.
    for (std::size_t i = 0; i < cp936.size(); i += CharacterLength(cp936, i)) {
        // A CR LF line break is one character to the reader.
        if (!(cp936[i] == '\n' && i > 0 && cp936[i - 1] == '\r')) {
            ++position;
        }
        const auto byte = static_cast<unsigned char>(cp936[i]);
        if ((byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t') || byte == 0x7F) {
            return position;
        }
    }
    return std::nullopt;
}
