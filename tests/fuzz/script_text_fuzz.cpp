// The reader of a user's script: whatever it accepts converts back to the same characters the
// input holds (decoded in one piece by iconv, the byte-order mark dropped, line ends as LF), holds
// no control character but LF and tab, and a refusal names an offset inside the input. The first
// byte chooses the encoding named, most often none.
#include <cstdint>
#include <string>

#include "client/script_text.h"
#include "tests/fuzz/fuzz_input.h"
#include "text/code_page.h"
#include "text/iconv_handle.h"

namespace {

// The input as UTF-8 by another road than the reader's: one iconv call over all of it.
std::string AsUtf8(const std::string& bytes, const std::string& encoding) {
    if (encoding == "UTF-8") {
        return bytes;
    }
    const IconvHandle cd("UTF-8", encoding == "GBK" ? kIconvCodePage936 : encoding.c_str());
    FUZZ_CHECK(cd.valid());
    std::string utf8(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* out = utf8.data();
    size_t outLeft = utf8.size();
    FUZZ_CHECK(iconv(cd.get(), &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1));
    utf8.resize(utf8.size() - outLeft);
    return utf8;
}

std::string AsScript(std::string utf8) {
    if (utf8.starts_with("\xEF\xBB\xBF")) {
        utf8.erase(0, 3);
    }
    std::string lines;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r') {
            lines += '\n';
            i += i + 1 < utf8.size() && utf8[i + 1] == '\n';
        } else {
            lines += utf8[i];
        }
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNamed[] = {"", "", "", "", "", "UTF-16", "GB18030", "BIG5"};
    FuzzInput input(data, size);
    const std::string named = kNamed[input.Byte() % 8];
    const std::string bytes = input.Rest();

    const ScriptText read = DecodeScriptText(bytes, named);
    if (read.fault != ScriptTextFault::None) {
        FUZZ_CHECK(read.text.empty());
        FUZZ_CHECK(read.offset < bytes.size() || (bytes.empty() && read.offset == 0));
        return 0;
    }
    FUZZ_CHECK(named.empty() || read.encoding == named);
    for (const char c : read.text) {
        const auto u = static_cast<unsigned char>(c);
        FUZZ_CHECK(u >= 0x20 || c == '\n' || c == '\t');
        FUZZ_CHECK(u != 0x7F);
    }
    FUZZ_CHECK(AnsiTextToUtf8(read.text) == AsScript(AsUtf8(bytes, read.encoding)));
    return 0;
}
