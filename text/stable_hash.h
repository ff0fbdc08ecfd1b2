#pragma once
// A name for a text that is the same in every build and run (unlike std::hash), for cache files.

#include <cstdint>
#include <string>
#include <string_view>

// 64-bit FNV-1a of the bytes, as 16 lower-case hexadecimal digits.
inline std::string StableHashName(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name(16, '0');
    for (auto digit = name.rbegin(); digit != name.rend(); ++digit, hash >>= 4) {
        *digit = kDigits[hash & 0xf];
    }
    return name;
}
