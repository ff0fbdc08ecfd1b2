/*
 * Turns a submit's JSON body into a DubbingRequest, reading numbers and text leniently so that a
 * missing or malformed field takes its default, and splits the content into text and pause pieces.
 * The content is percent-decoded before it is measured and checked for blankness, and a refusal
 * comes back as a message instead of a request.
 */
#include "server/synthesis_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "protocol/pause_marker.h"
#include "protocol/percent_decoding.h"
#include "protocol/utf8.h"
#include "server/file_paths.h"

namespace dubserver {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kSecondsMarker = "秒]";

// The whole text must be a number: "12abc", "" and " 12" all give nullopt.
std::optional<double> ParseNumber(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The body's numbers are bare, but a quoted number is read too; anything else keeps the default.
double NumberField(const Json& body, const char* key, double fallback) {
    const auto found = body.find(key);
    if (found == body.end()) {
        return fallback;
    }
    if (found->is_number()) {
        return found->get<double>();
    }
    if (found->is_string()) {
        return ParseNumber(found->get<std::string>()).value_or(fallback);
    }
    return fallback;
}

// Out-of-range numbers are no reader id: they take the fallback too.
int IntegerField(const Json& body, const char* key, int fallback) {
    const double value = NumberField(body, key, fallback);
    // The range check comes before the cast, which would be undefined for values out of range; a
    // NaN fails both comparisons and takes the fallback, and 8.9 becomes 8.
    return value >= -1e9 && value <= 1e9 ? static_cast<int>(value) : fallback;
}

std::string TextField(const Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end()) {
        return {};
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    // A number becomes its JSON text, 401 becoming "401", so a numeric bgVoxId still parses; any
    // other type gives the empty string.
    return found->is_number() ? found->dump() : std::string();
}

// The track number in a track address ".../bgvox/401" or ".../files/bgvox/401.mp3".
int TrackIdInAddress(std::string_view address) {
    const std::string_view marker = kTrackPath;
    // The last occurrence of the track path counts; from_chars stops at the first non-digit, so
    // "401.mp3" yields 401, and no digits leave 0.
    const size_t at = address.rfind(marker);
    if (at == std::string_view::npos) {
        return 0;
    }
    int id = 0;
    const char* digits = address.data() + at + marker.size();
    std::from_chars(digits, address.data() + address.size(), id);
    return id;
}

int BackgroundIdOf(const Json& body) {
    int id = 0;
    const std::string idText = TextField(body, "bgVoxId");
    const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    // bgVoxId counts only when it is all digits and above 0; "0", "" or "12x" fall back to the
    // track number in bgVoxPath.
    if (error == std::errc() && end == idText.data() + idText.size() && id > 0) {
        return id;
    }
    return TrackIdInAddress(TextField(body, "bgVoxPath"));
}

}  // namespace

std::vector<ContentPiece> SplitAtPauseMarkers(std::string_view content) {
    std::vector<ContentPiece> pieces;
    std::string text;
    for (size_t i = 0; i < content.size();) {
        if (content[i] == '[') {
            // Only a "[" can open a marker; when no marker starts there, the bracket falls through
            // and is kept as text.
            if (const auto marker = PauseMarkerAt(content, i, kSecondsMarker)) {
                // Text gathered so far becomes its own piece before the pause, so text, marker,
                // text gives three pieces in that order.
                if (!text.empty()) {
                    pieces.push_back({std::move(text), 0});
                    text.clear();
                }
                pieces.push_back({{}, marker->seconds});
                i += marker->length;
                continue;
            }
        }
        text.push_back(content[i]);
        ++i;
    }
    if (!text.empty()) {
        pieces.push_back({std::move(text), 0});
    }
    return pieces;
}

ParsedSubmit ParseSubmitBody(std::string_view body) {
    // Parsed without exceptions: malformed JSON comes back discarded, and valid JSON that is not
    // an object, such as an array, is refused alike.
    const Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return {std::nullopt, "请求格式错误"};
    }
    DubbingRequest request;
    request.content = PercentDecode(TextField(parsed, "ttsContent"));
    if (CountUtf8Characters(request.content) > kMaxContentCharacters) {
        return {std::nullopt, "合成内容不能超过5000字"};
    }
    // An empty content passes all_of too, so it is refused as blank.
    if (std::all_of(request.content.begin(), request.content.end(),
                    [](char c) { return std::isspace(static_cast<unsigned char>(c)); })) {
        return {std::nullopt, "合成内容不能为空"};
    }
    // Defaults: reader 8, speed and pitch 50, both volumes 0, and background 0 when neither
    // bgVoxId nor bgVoxPath names a track.
    request.readerId = IntegerField(parsed, "readerID", 8);
    request.speed = NumberField(parsed, "speed", 50);
    request.pitch = NumberField(parsed, "pitch", 50);
    request.readerVolume = NumberField(parsed, "readerVolume", 0);
    request.backgroundVolume = NumberField(parsed, "volume", 0);
    request.backgroundId = BackgroundIdOf(parsed);
    return {request, {}};
}

}  // namespace dubserver
