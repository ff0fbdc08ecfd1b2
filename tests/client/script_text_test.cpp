// A script's bytes to the code page 936 text the service receives: every encoding a user's
// editor saves in, and the refusals with the offset they name. Narrow literals here are code
// page 936 (what comes out); what goes in is written as u8"" and u"" literals or bytes.
#include "client/script_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Copies each char8_t unit into a narrow string byte for byte, so a u8"" literal reaches the
// decoder as UTF-8 whatever encoding the compiler uses for narrow literals.
std::string Utf8(std::u8string_view text) {
    return std::string(text.begin(), text.end());
}

// With its byte-order mark.
std::string Utf16(std::u16string_view text, bool bigEndian) {
    // The mark comes first: FE FF for big-endian, FF FE for little-endian. Each char16_t unit then
    // becomes two bytes, high then low for big-endian and low then high otherwise. Units are
    // copied without any check, so a lone surrogate passes through as written, which the
    // lone-surrogate case needs.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        // The shift keeps the unit's upper eight bits and the mask its lower eight, so U+4E2D
        // gives 4E and 2D.
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// One row of the table: the input bytes, the encoding the user names (if any), the name the
// decoder must report, and either the expected text or the expected refusal.
struct DecodeCase {
    const char* name;
    std::string input;
    std::string encoding;  // named by the user; empty to recognise it
    std::string readAs;
    std::optional<std::string> text;  // absent when refused
    ScriptTextFault fault = ScriptTextFault::None;
    // A byte offset into the input exactly as given, mark included: in Utf8WithBomSpoilt the three
    // mark bytes put the fault at 3. It is only checked when text is absent.
    std::size_t offset = 0;
};

// Google Test prints the case by its name instead of dumping the input bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

using enum ScriptTextFault;
// An empty optional, used in the table as the expected text of a case that must be refused.
const std::optional<std::string> kRefused;

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// The reported encoding and the fault are checked for every case. Accepted text must match and
// carry no reason. A refusal must give empty text and the expected offset, and its reason must
// contain "offset N".
TEST_P(DecodeTest, GivesTheTextInCodePage936OrRefusesIt) {
    const DecodeCase& c = GetParam();
    const ScriptText read = DecodeScriptText(c.input, c.encoding);
    EXPECT_EQ(read.encoding, c.readAs);
    EXPECT_EQ(read.fault, c.fault) << read.reason;
    if (c.text) {
        EXPECT_EQ(read.text, *c.text);
        EXPECT_EQ(read.reason, "");
    } else {
        EXPECT_EQ(read.text, "");
        EXPECT_EQ(read.offset, c.offset) << read.reason;
        // An unknown name is refused at offset 0, and its reason is not required to name an
        // offset.
        if (c.fault != UnknownEncoding) {
            EXPECT_NE(read.reason.find("offset " + std::to_string(c.offset)), std::string::npos)
                << read.reason;
        }
    }
}

// Worked offsets: two three-byte UTF-8 characters put the cut-off sequence at 6. In code page 936
// "中" takes two bytes, so the four-byte character starts at 2. 'a' is one byte, so U+0085 starts
// at 1. In UTF-16BE the mark and "中" take four bytes, so \x01 is at 4. The last argument names
// each instantiation after its case.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DecodeTest,
    ::testing::Values(
        DecodeCase{"Utf8", Utf8(u8"中文，你好。\nabc"), "", "UTF-8", "中文，你好。\nabc"},
        DecodeCase{"Utf8WithBom", Utf8(u8"\uFEFF中文"), "", "UTF-8", "中文"},
        DecodeCase{"Utf16LittleEndianWithBom", Utf16(u"中文\r\n。", false), "", "UTF-16LE",
                   "中文\n。"},
        DecodeCase{"Utf16BigEndianWithBom", Utf16(u"中文 a", true), "", "UTF-16BE", "中文 a"},
        // The literal is code page 936 already, and no UTF-8.
        DecodeCase{"Gbk", "中文，你好。\r\n\x80", "", "GBK", "中文，你好。\n\x80"},
        DecodeCase{"GbkEndingLikeUtf8CutOff", "abc\xE4\xB8", "", "GBK", "abc\xE4\xB8"},
        DecodeCase{"Gb18030FourByteCharacter", "中\x81\x30\x86\x38", "", "GB18030", kRefused,
                   NotInCodePage936, 2},
        DecodeCase{"WindowsAndOldMacLineEnds", Utf8(u8"一\r\n二\r三\n\r\n\t四"), "", "UTF-8",
                   "一\n二\n三\n\n\t四"},
        DecodeCase{"Empty", "", "", "UTF-8", ""},
        DecodeCase{"ByteOrderMarkOnly", "\xEF\xBB\xBF", "", "UTF-8", ""},
        DecodeCase{"Latin1ThatIsNoGbk", "caf\xE9 au lait", "", "UTF-8", kRefused, Undecodable, 3},
        DecodeCase{"BinaryJunk", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "", "UTF-8",
                   kRefused, Undecodable, 0},
        DecodeCase{"BinaryThatPassesForGbk", "\x89PNG\r\n\x1A\n", "", "GBK", kRefused,
                   ControlCharacter, 6},
        DecodeCase{"Utf8CutOffAtTheEnd", Utf8(u8"中文") + "\xE6\x96", "", "UTF-8", kRefused,
                   Undecodable, 6},
        DecodeCase{"Utf8SpoiltInTheMiddle", Utf8(u8"中") + "\xE6z\xFF", "", "UTF-8", kRefused,
                   Undecodable, 3},
        DecodeCase{"Utf8WithBomSpoilt", "\xEF\xBB\xBF\xD6\xD0", "", "UTF-8", kRefused, Undecodable,
                   3},
        DecodeCase{"ControlCharacter", Utf8(u8"中文\a"), "", "UTF-8", kRefused, ControlCharacter,
                   6},
        DecodeCase{"ZeroByte", std::string("ab\0", 3), "", "UTF-8", kRefused, ControlCharacter, 2},
        DecodeCase{"C1ControlCharacter", Utf8(u8"a\u0085"), "", "UTF-8", kRefused, ControlCharacter,
                   1},
        DecodeCase{"CharacterCodePage936CannotHold", Utf8(u8"中😀"), "", "UTF-8", kRefused,
                   NotInCodePage936, 3},
        DecodeCase{"Utf16LoneSurrogate",
                   Utf16(u"a\xD800"
                         u"b",
                         false),
                   "", "UTF-16LE", kRefused, Undecodable, 4},
        DecodeCase{"Utf16OddLength", Utf16(u"ab", false) + "c", "", "UTF-16LE", kRefused,
                   Undecodable, 6},
        DecodeCase{"Utf16ControlCharacterOffsetInBytes", Utf16(u"中\x01", true), "", "UTF-16BE",
                   kRefused, ControlCharacter, 4},
        // C3 A9 is "é" in UTF-8 and a character of its own in GBK: the name decides.
        DecodeCase{"GuessedAsUtf8", "\xC3\xA9", "", "UTF-8", "\xA8\xA6"},
        DecodeCase{"NamedGbk", "\xC3\xA9", "GBK", "GBK", "\xC3\xA9"},
        DecodeCase{"NamedBig5", "\xA4\xA4\xA4\xE5", "BIG5", "BIG5", "中文"},
        DecodeCase{"NamedUtf16TakesItsMark", Utf16(u"中", false), "UTF-16", "UTF-16", "中"},
        DecodeCase{"NamedButNotSo", "\xA4\xA4\xFF", "BIG5", "BIG5", kRefused, Undecodable, 2},
        DecodeCase{"NamedUnknown", "abc", "NO-SUCH-ENCODING", "NO-SUCH-ENCODING", kRefused,
                   UnknownEncoding, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
