#pragma once
// What a pause marker is, for the local server that renders it as silence and for the client
// that takes the markers at a segment's ends out to render them at the join: "[", a number of
// seconds, then "秒]". "05" without a point means 0.5, as the window's pause list writes it.
// The caller passes "秒]" in its own encoding (code page 936 or UTF-8): this header stays ASCII.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Pauses longer than this count as this long.
inline constexpr double kMaxPauseSeconds = 60;

struct PauseMarker {
    double seconds = 0;
    std::size_t length = 0;  // bytes of the marker
};

// The marker that starts at content[at] ("["); nothing when none does.
inline std::optional<PauseMarker> PauseMarkerAt(std::string_view content, std::size_t at,
                                                std::string_view secondsAndBracket) {
    if (at >= content.size() || content[at] != '[') {
        return std::nullopt;
    }
    std::size_t end = at + 1;
    while (end < content.size() &&
           (std::isdigit(static_cast<unsigned char>(content[end])) || content[end] == '.')) {
        ++end;
    }
    std::string digits(content.substr(at + 1, end - at - 1));
    if (digits.empty() || content.substr(end, secondsAndBracket.size()) != secondsAndBracket) {
        return std::nullopt;
    }
    if (digits.size() > 1 && digits[0] == '0' && digits.find('.') == std::string::npos) {
        digits = "0." + digits.substr(1);
    }
    double seconds = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (error != std::errc() || stop != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return PauseMarker{std::min(seconds, kMaxPauseSeconds), end + secondsAndBracket.size() - at};
}
