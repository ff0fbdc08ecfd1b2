#pragma once
// Walking UTF-8 one character at a time: the one decoder the client, the command line and the
// local server share. Header-only, so the server takes it without the client's text library.

#include <cstddef>
#include <string_view>

struct Utf8Character {
    long value;          // the code point, or -1 for a byte that starts no valid sequence
    std::size_t length;  // bytes taken: the sequence's length, or 1 for a bad byte
};

// The character at pos (pos < text.size()). Overlong forms, surrogates, values above U+10FFFF
// and truncated sequences are bad bytes, so a walk always moves forward.
inline Utf8Character NextUtf8Character(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    long value = 0;
    long least = 0;
    if (lead < 0x80) {
        return {lead, 1};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return {-1, 1};
    }
    if (pos + length > text.size()) {
        return {-1, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {-1, 1};
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {-1, 1};
    }
    return {value, length};
}

// Characters in the text; every bad byte counts as one.
inline std::size_t CountUtf8Characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += NextUtf8Character(text, pos).length) {
        ++count;
    }
    return count;
}
