/*
 * Holds the service origin and the catalogue token behind one mutex, and builds header blocks and
 * endpoint addresses from them. Every builder reads the origin at call time, so a SetServiceOrigin
 * call changes the addresses built after it. Each address ends in "T=" plus the caller's
 * timestamp.
 */
#include "service/service_api.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

#include "protocol/development_token.h"
#include "protocol/service_paths.h"

namespace {

// Ends in CR LF, so both header blocks can splice it in between their other lines.
const char* const kUserAgentLine =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/71.0.3578.80 Safari/537.36\r\n";

// The service's own numbers behind speaker categories 1 to 5 and background lists 2 to 10.
constexpr std::array<int, 5> kReaderInfoNumbers = {1, 12, 4, 2, 3};
// Background list n reads index n - 2: list 3 takes index 1, so its address carries 9.
constexpr std::array<int, 9> kBgVoxInfoNumbers = {4, 9, 8, 1, 6, 10, 5, 11, 12};

// Both getters and both setters lock mutex, so a read never sees a half-written string.
struct Configuration {
    std::mutex mutex;
    std::string origin = kDefaultServiceOrigin;
    std::string token = kDevelopmentCatalogueToken;
};

// A function-local static is built on first use, and that first use is thread-safe, so the
// defaults hold before any setter runs.
Configuration& Settings() {
    static Configuration configuration;
    return configuration;
}

// The query is either empty or ends in "&", so "T=" always starts its own parameter; "<serial
// parameter>=42&" gives "...?<serial parameter>=42&T=<t>".
std::string SynthesisUrl(const std::string& endpoint, const std::string& query,
                         const std::string& t) {
    return ServiceOrigin() + kSynVoxPath + endpoint + "?" + query + "T=" + t;
}

std::string SerialQuery(const std::string& serial) {
    return std::string(kSerialIdParameter) + "=" + serial + "&";
}

}  // namespace

std::string ServiceOrigin() {
    Configuration& settings = Settings();
    std::lock_guard lock(settings.mutex);
    return settings.origin;
}

std::string ServiceHost() {
    std::string host = ServiceOrigin();
    std::size_t schemeEnd = host.find("://");
    if (schemeEnd != std::string::npos) {
        host.erase(0, schemeEnd + 3);
    }
    std::size_t pathStart = host.find('/');
    if (pathStart != std::string::npos) {
        host.erase(pathStart);
    }
    return host;
}

std::string SetServiceOrigin(const std::string& origin) {
    std::string trimmed = origin;
    // The Referer line appends its own "/" to the origin, so a kept trailing slash would double
    // it.
    while (!trimmed.empty() && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    // Scheme and host mean the same in any letter case; the addresses and the Host, Origin and
    // Referer lines carry them in lower case, the way browsers send them.
    if (const std::size_t schemeEnd = trimmed.find("://"); schemeEnd != std::string::npos) {
        const std::size_t hostEnd = std::min(trimmed.find('/', schemeEnd + 3), trimmed.size());
        std::transform(trimmed.begin(), trimmed.begin() + static_cast<std::ptrdiff_t>(hostEnd),
                       trimmed.begin(), [](char c) {
                           return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                       });
    }
    Configuration& settings = Settings();
    std::lock_guard lock(settings.mutex);
    // Returns the previous origin so a caller can put it back. A text made only of slashes trims
    // to empty and restores the default.
    return std::exchange(settings.origin,
                         trimmed.empty() ? std::string(kDefaultServiceOrigin) : trimmed);
}

std::string CatalogueAccessToken() {
    Configuration& settings = Settings();
    std::lock_guard lock(settings.mutex);
    return settings.token;
}

// Returns the previous token, as SetServiceOrigin does.
std::string SetCatalogueAccessToken(const std::string& token) {
    Configuration& settings = Settings();
    std::lock_guard lock(settings.mutex);
    return std::exchange(settings.token,
                         token.empty() ? std::string(kDevelopmentCatalogueToken) : token);
}

std::string CatalogueHeaderBlock() {
    return "Host: " + ServiceHost() +
           "\r\n"
           "Connection: keep-alive\r\n"
           "Accept: application/json, text/plain, */*\r\n"
           "Authorization: " +
           CatalogueAccessToken() + "\r\n" + kUserAgentLine + "Referer: " + ServiceOrigin() +
           "/\r\n"
           "Accept-Language: zh-CN,zh;q=0.9\r\n";
}

// Reads the origin once, so the Origin and Referer lines carry the same value.
std::string SynthesisHeaderBlock() {
    const std::string origin = ServiceOrigin();
    return "Host: " + ServiceHost() +
           "\r\n"
           "Connection: keep-alive\r\n"
           "Accept: application/json, text/plain, */*\r\n"
           "Origin: " +
           origin +
           "\r\n"
           "Authorization: \r\n" +
           kUserAgentLine +
           "Content-Type: application/json;charset=UTF-8\r\n"
           "Referer: " +
           origin +
           "/\r\n"
           "Accept-Language: zh-CN,zh;q=0.9\r\n";
}

std::string SpeakerCategoryUrl(int category, const std::string& t) {
    // Any out-of-range number reads index 0. Category 7 builds category 1's address; category 2
    // carries 12.
    if (category < 1 || category > 5) {
        category = 1;
    }
    return ServiceOrigin() + kReaderInfoPath + std::to_string(kReaderInfoNumbers[category - 1]) +
           "?T=" + t;
}

std::string BackgroundListUrl(int list, const std::string& t) {
    // Asks for page 1 with 1000 entries per page.
    if (list == 1) {
        return ServiceOrigin() + kCustomBgVoxListPath + "?" + kPageParameter + "=1&" +
               kPageCountParameter + "=1000&T=" + t;
    }
    // Returns an empty address for 0 or 11, which callers must check before requesting.
    if (list < 2 || list > 10) {
        return {};
    }
    return ServiceOrigin() + kBgVoxInfoPath + std::to_string(kBgVoxInfoNumbers[list - 2]) +
           "?T=" + t;
}

std::string SpeechSynthUrl(const std::string& t) {
    return SynthesisUrl(kSpeechSynthEndpoint, "", t);
}

std::string QueryProcessUrl(const std::string& serial, const std::string& t) {
    // "type=2&" follows the serial, so the query still ends in "&".
    return SynthesisUrl(kQueryProcessEndpoint, SerialQuery(serial) + "type=2&", t);
}

std::string QuerySynthTingResultUrl(const std::string& serial, const std::string& t) {
    return SynthesisUrl(kQuerySynthTingResultEndpoint, SerialQuery(serial), t);
}

std::string RecordExportUrl(const std::string& serial, const std::string& t) {
    return SynthesisUrl(kRecordExportEndpoint, SerialQuery(serial), t);
}

std::string QuerySynthResultUrl(const std::string& serial, const std::string& t) {
    return SynthesisUrl(kQuerySynthResultEndpoint, SerialQuery(serial), t);
}
