#include "cli/script_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <istream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/synthesize_command.h"
#include "client/script_text.h"
#include "protocol/utf8.h"
#include "text/code_page.h"

namespace {

// Line breaks as the window's content box hands them over: CR LF.
std::string WithCrLf(const std::string& text) {
    std::string content;
    content.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            content += '\r';
        }
        content += text[i];
    }
    return content;
}

// Fills in the characters of the UTF-8 text that code page 936 cannot hold, each shown with its
// code point, and how many there are in all.
void FindUnrepresentable(const std::string& utf8, TextRead& found) {
    // Most texts convert whole without a new "?": only then is the slow look worth it.
    if (std::count(utf8.begin(), utf8.end(), '?') ==
        static_cast<std::ptrdiff_t>(std::ranges::count(Utf8TextToAnsi(utf8), '?'))) {
        return;
    }
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto [value, length] = NextUtf8Character(utf8, pos);
        const std::string character = utf8.substr(pos, length);
        pos += length;
        if (character == "?" || Utf8TextToAnsi(character) != "?") {
            continue;
        }
        if (++found.unrepresentableCount <= kReportedCharacters) {
            std::ostringstream shown;
            if (value < 0) {
                shown << "byte 0x" << std::hex << std::uppercase << std::setw(2)
                      << std::setfill('0')
                      << static_cast<int>(static_cast<unsigned char>(character[0]));
            } else {
                shown << "\"" << character << "\" (U+" << std::hex << std::uppercase << std::setw(4)
                      << std::setfill('0') << value << ")";
            }
            found.unrepresentable.push_back(shown.str());
        }
    }
}

TextRead FromOption(const std::string& utf8) {
    const std::string text = Utf8TextToAnsi(utf8);
    if (const std::optional<std::size_t> at = FirstControlCharacter(text)) {
        return {.status = kExitUsage,
                .refusal = "--text holds a control character at character " + std::to_string(*at) +
                           "; nothing was sent"};
    }
    TextRead read{.content = WithCrLf(text)};
    FindUnrepresentable(utf8, read);
    return read;
}

// The bytes of a file or standard input: read by the C library, which reports a folder or a
// read error by errno rather than by throwing from deep inside a stream.
int ReadBytes(const std::string& file, std::istream& in, std::string& bytes) {
    if (file == "-") {
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        return in.bad() ? EIO : 0;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.c_str(), "rbe"),
                                                                 &std::fclose);
    if (!stream) {
        return errno;
    }
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream.get())) > 0) {
        bytes.append(buffer, got);
    }
    return std::ferror(stream.get()) ? (errno != 0 ? errno : EIO) : 0;
}

}  // namespace

TextRead ReadText(const SynthesizeOptions& options, std::istream& in) {
    if (options.text) {
        return FromOption(*options.text);
    }
    const std::string& file = *options.textFile;
    const std::string source = file == "-" ? "standard input" : file;
    std::string bytes;
    if (const int error = ReadBytes(file, in, bytes); error != 0) {
        return {.status = kExitFileError,
                .refusal = "cannot read the text " +
                           (file == "-" ? "from " + source : "file " + file) + ": " +
                           std::strerror(error)};
    }
    ScriptText script = DecodeScriptText(bytes, options.encoding.value_or(""));
    if (script.fault != ScriptTextFault::None) {
        // The reason names the encoding and the offset; a guess that failed can be overruled.
        const bool guessed = !options.encoding && script.fault == ScriptTextFault::Undecodable;
        return {.status = kExitFileError,
                .refusal = source + ": " + script.reason + "; nothing was sent" +
                           (guessed ? " (--encoding NAME reads it in another encoding)" : "")};
    }
    if (script.text.ends_with('\n')) {
        script.text.pop_back();
    }
    return {.content = WithCrLf(script.text), .encoding = script.encoding};
}
