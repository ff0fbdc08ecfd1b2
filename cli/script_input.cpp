#include "cli/script_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iomanip>
#include <istream>
#include <iterator>
#include <memory>
#include <sstream>

#include "text/code_page.h"
#include "text/utf8.h"

namespace {

// The text as the window's content box would hand it over: line breaks CR LF, without a byte
// order mark or the final line break a file usually ends with.
std::string AsContent(std::string text, bool fromFile) {
    if (fromFile && text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    if (fromFile && text.ends_with('\n')) {
        text.pop_back();
        if (text.ends_with('\r')) {
            text.pop_back();
        }
    }
    std::string content;
    content.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            content += '\r';
        }
        content += text[i];
    }
    return content;
}

}  // namespace

TextRead ReadText(const SynthesizeOptions& options, std::istream& in) {
    if (options.text) {
        return {.text = AsContent(*options.text, false)};
    }
    if (*options.textFile == "-") {
        std::string text(std::istreambuf_iterator<char>(in), {});
        if (in.bad()) {
            return {.error = EIO};
        }
        return {.text = AsContent(std::move(text), true)};
    }
    // Read by the C library, which reports a folder or a read error by errno rather than by
    // throwing from deep inside a stream.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        std::fopen(options.textFile->c_str(), "rbe"), &std::fclose);
    if (!file) {
        return {.error = errno};
    }
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, got);
    }
    if (std::ferror(file.get())) {
        return {.error = errno != 0 ? errno : EIO};
    }
    return {.text = AsContent(std::move(text), true)};
}

Unrepresentable FindUnrepresentable(const std::string& utf8) {
    Unrepresentable found;
    // Most texts convert whole without a new "?": only then is the slow look worth it.
    if (std::count(utf8.begin(), utf8.end(), '?') ==
        static_cast<std::ptrdiff_t>(std::ranges::count(Utf8TextToAnsi(utf8), '?'))) {
        return found;
    }
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto [value, length] = NextUtf8Character(utf8, pos);
        const std::string character = utf8.substr(pos, length);
        pos += length;
        if (character == "?" || Utf8TextToAnsi(character) != "?") {
            continue;
        }
        if (++found.count <= kReportedCharacters) {
            std::ostringstream shown;
            if (value < 0) {
                shown << "byte 0x" << std::hex << std::uppercase << std::setw(2)
                      << std::setfill('0')
                      << static_cast<int>(static_cast<unsigned char>(character[0]));
            } else {
                shown << "\"" << character << "\" (U+" << std::hex << std::uppercase << std::setw(4)
                      << std::setfill('0') << value << ")";
            }
            found.first.push_back(shown.str());
        }
    }
    return found;
}
