/*
 * Checks for any byte that needs escaping and, only if one is found, converts the whole address to
 * UTF-8. It then copies the scheme and authority unchanged and percent-encodes the offending bytes
 * after them.
 */
#include "http/request_address.h"

#include <algorithm>

#include "text/code_page.h"

namespace {

bool NeedsEscape(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Space, DEL, control and high bytes count, but '%' does not, so existing escapes stay.
    return byte <= 0x20 || byte >= 0x7F;
}

// Where the path begins: after "scheme://authority", or at the start when there is no scheme.
std::size_t PathStart(const std::string& address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string::npos) {
        return 0;
    }
    return std::min(address.find_first_of("/?#", scheme + 3), address.size());
}

}  // namespace

std::string EscapeRequestAddress(const std::string& address) {
    if (std::none_of(address.begin(), address.end(), NeedsEscape)) {
        return address;
    }
    const std::string utf8 = AnsiTextToUtf8(address);
    const std::size_t pathStart = PathStart(utf8);
    std::string escaped = utf8.substr(0, pathStart);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = pathStart; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (NeedsEscape(utf8[i])) {
            escaped += '%';
            // Byte 0xE4 becomes "%E4" and a space "%20".
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        } else {
            escaped += utf8[i];
        }
    }
    return escaped;
}
