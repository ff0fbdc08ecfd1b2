#include "client/service_options.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace {

bool IsHostName(const std::string& host) {
    if (host.empty() || host.front() == '.' || host.back() == '.' ||
        host.find("..") != std::string::npos) {
        return false;
    }
    for (const char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool IsBracketedIpv6(const std::string& host) {
    // The size test refuses "[]" and "[:]" before the scan; "[::]" is the shortest that passes.
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') {
        return false;
    }
    for (std::size_t i = 1; i + 1 < host.size(); ++i) {
        const char c = host[i];
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
            return false;
        }
    }
    return host.find(':') != std::string::npos;
}

bool IsPort(const std::string& port) {
    // Five digits at most, so std::stoi cannot overflow; the range then refuses "0" and "99999",
    // while "00080" is read as 80.
    if (port.empty() || port.size() > 5) {
        return false;
    }
    for (const char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    const int value = std::stoi(port);
    return value >= 1 && value <= 65535;
}

// The token travels in a header line: visible ASCII only, so it can never break the line.
bool IsToken(const std::string& token) {
    if (token.empty()) {
        return false;
    }
    for (const char c : token) {
        // A byte at or above 0x80 fails one test or the other, whether char is signed or not.
        if (c < 0x21 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsServiceOrigin(const std::string& url) {
    std::string rest;
    // The scheme's letter case does not matter ("HTTP://" is as good as "http://").
    for (const std::string scheme : {"http://", "https://"}) {
        if (url.size() >= scheme.size() &&
            std::equal(scheme.begin(), scheme.end(), url.begin(), [](char expected, char given) {
                return expected == std::tolower(static_cast<unsigned char>(given));
            })) {
            rest = url.substr(scheme.size());
            break;
        }
    }
    if (rest.empty()) {
        return false;
    }
    if (rest.back() == '/') {
        rest.pop_back();
    }
    std::string host = rest;
    const std::size_t colon = rest.rfind(':');
    // The last colon splits off a port only when no ']' follows it: "[::1]:8080" gives host
    // "[::1]" and port "8080", while in "[::1]" the last colon sits inside the brackets and the
    // whole text stays the host.
    if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        if (!IsPort(rest.substr(colon + 1))) {
            return false;
        }
        host = rest.substr(0, colon);
    }
    return IsHostName(host) || IsBracketedIpv6(host);
}

bool IsServiceOption(const std::string& name) {
    return name == "--service-origin" || name == "--catalogue-token";
}

std::string ServiceOptionError(const std::string& name, const std::string& value) {
    if (name == "--service-origin" && !IsServiceOrigin(value)) {
        return "malformed service origin \"" + value +
               "\": expected http://host[:port] or https://host[:port]";
    }
    if (name == "--catalogue-token" && !IsToken(value)) {
        return "malformed catalogue token: it must be non-empty visible ASCII without blanks";
    }
    return {};
}

std::optional<std::string> CatalogueTokenFromEnvironment(const char* value, std::string* error) {
    // Unset and empty mean the same, and error is left untouched.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    // error is written only here, so it must not be null when value holds a token.
    if (!IsToken(value)) {
        *error = std::string("malformed catalogue token in ") + kCatalogueTokenVariable +
                 ": it must be visible ASCII without blanks";
        return std::nullopt;
    }
    return value;
}
