// The settings file's INI text: what files written by QSettings and by hand read as, and edits
// that change one value and keep every other byte. Literals here are UTF-8, like the files.
#include "client/ini_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Setting = std::tuple<std::string, std::string, std::optional<std::string>, int>;

std::vector<Setting> Settings(const IniContent& content) {
    std::vector<Setting> settings;
    for (const IniSetting& s : content.settings) {
        settings.emplace_back(s.group, s.key, s.text, s.line);
    }
    return settings;
}

// When parsed is false the bytes are rejected as a whole, and settings and unreadableLines are
// then not compared.
struct ParseCase {
    const char* name;
    std::string bytes;
    std::vector<Setting> settings;
    std::vector<int> unreadableLines;
    bool parsed = true;
};

// Only the name is printed, so a failing case is named instead of having its bytes dumped.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsEveryLine) {
    const ParseCase& c = GetParam();
    const IniContent content = ParseIni(c.bytes);
    EXPECT_EQ(content.parsed, c.parsed);
    if (c.parsed) {
        EXPECT_EQ(Settings(content), c.settings);
        EXPECT_EQ(content.unreadableLines, c.unreadableLines);
    }
}

// An empty text marks a setting that is present but is not plain text, such as a list or a typed
// value.
const std::optional<std::string> kNoText;

INSTANTIATE_TEST_SUITE_P(
    Files, ParseTest,
    ::testing::Values(
        // Each value as QSettings (Qt 6.4) wrote it for the text on the right.
        ParseCase{"WrittenByQSettings",
                  "[s]\n"
                  "a=ab cd\n"
                  "b=\" lead\"\n"
                  "c=\"x;y,z=w\"\n"
                  R"(d=t\tn\nr\r\x1\x31\x62\\q\"\x7f)"
                  "\n"
                  "e=\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9\n"
                  "f=@@x\n"
                  "g=\n"
                  "[%U65C1%U767D]\n"
                  "%U6653%20x%3Dy%3Bz=v\n"
                  "[General]\n"
                  "top=v\n"
                  "[%General]\n"
                  "k=v\n",
                  {{"s", "a", "ab cd", 2},
                   {"s", "b", " lead", 3},
                   {"s", "c", "x;y,z=w", 4},
                   {"s", "d",
                    "t\tn\nr\r\x01"
                    "1b\\q\"\x7f",
                    5},
                   {"s", "e", "中文 é", 6},
                   {"s", "f", "@x", 7},
                   {"s", "g", "", 8},
                   {"旁白", "晓 x=y;z", "v", 10},
                   {"", "top", "v", 12},
                   {"General", "k", "v", 14}},
                  {}},
        ParseCase{"QuotesBlanksAndEscapes",
                  "[s]\n"
                  "a = e f  \n"
                  "b=\"  q  \"\n"
                  "c=\"a\"b \"c\" d\n"
                  "d=1 \\ \n"
                  R"(e=a\tb\x41\x4e2d\x6587z)"
                  "\n"
                  R"(f=\101\q\")"
                  "\n",
                  {{"s", "a", "e f", 2},
                   {"s", "b", "  q  ", 3},
                   {"s", "c", "ab cd", 4},
                   {"s", "d", "1 ", 5},
                   {"s", "e", "a\tbA中文z", 6},
                   {"s", "f", "A\"", 7}},
                  {}},
        // An escaped ";" ends nothing and, like any escape QSettings knows not, stands for nothing.
        ParseCase{"SemicolonOutsideQuotesEndsTheValue",
                  "[s]\na=b ; note\nb=\"x;y\" ; note\nc=x\\;y\n",
                  {{"s", "a", "b", 2}, {"s", "b", "x;y", 3}, {"s", "c", "xy", 4}},
                  {}},
        ParseCase{"ListsAndTypedValuesAreNoText",
                  "[s]\na=x, y\nb=\"x, y\"\nc=x\\, y\nd=,\ne=@ByteArray(xx)\nf=@Foo(1)\n"
                  "g=@String(x)\n",
                  {{"s", "a", kNoText, 2},
                   {"s", "b", "x, y", 3},
                   {"s", "c", "x y", 4},
                   {"s", "d", kNoText, 5},
                   {"s", "e", kNoText, 6},
                   {"s", "f", "@Foo(1)", 7},
                   {"s", "g", "x", 8}},
                  {}},
        ParseCase{"HandWrittenUtf8AndNames",
                  "top=1\n[cast]\n旁白=晓晓\n  a%20b = 2\nx\\y=3\n[a%2x]\nk=4\n",
                  {{"", "top", "1", 1},
                   {"cast", "旁白", "晓晓", 3},
                   {"cast", "a b", "2", 4},
                   {"cast", "x/y", "3", 5},
                   {"a%2x", "k", "4", 7}},
                  {}},
        ParseCase{"CommentsBlanksAndLinesThatAreNoSettings",
                  "; comment\n# comment=1\n\n[s]\nnot a setting\n=no key\na=\"open\nb=1\n"
                  "\x89PNG\n",
                  {{"s", "b", "1", 8}},
                  {5, 6, 7, 9}},
        ParseCase{"LineBreaksAndByteOrderMark",
                  "\xEF\xBB\xBF[s]\r\na=1\r\nb=2\rc=3\n\nd=4",
                  {{"s", "a", "1", 2}, {"s", "b", "2", 3}, {"s", "c", "3", 4}, {"s", "d", "4", 6}},
                  {}},
        ParseCase{"GroupWithoutClosingBracket", "[service\norigin=a\n", {}, {}, false},
        ParseCase{"ZeroByte", std::string("[s]\na=1\n\0", 9), {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindIniSettingTest, TheLastOfAKeyGivenTwiceCounts) {
    const IniContent content = ParseIni("[s]\na=1\na=2\n[t]\na=9\n[s]\na=3\n");
    const IniSetting* found = FindIniSetting(content, "s", "a");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->text, "3");
    EXPECT_EQ(found->line, 7);
    EXPECT_EQ(FindIniSetting(content, "s", "b"), nullptr);
    EXPECT_EQ(FindIniSetting(content, "", "a"), nullptr);
}

// after is empty when the edit is refused and no text comes back.
struct EditCase {
    const char* name;
    std::string before;
    std::string group;
    std::string key;
    std::string value;
    std::optional<std::string> after;
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class EditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditTest, ChangesOneValueAndKeepsEveryOtherByte) {
    // The whole text after the edit must match byte for byte, which is how unchanged lines,
    // comments and line breaks are checked.
    const EditCase& c = GetParam();
    EXPECT_EQ(WithIniValue(c.before, c.group, c.key, c.value), c.after);
}

// A hand-made file with comments, a trailing comment after a value, spaces around =, a blank line
// and a line that is no setting, all of which an edit must keep.
const std::string kUserFile =
    "; written by hand\n"
    "[service]\n"
    "origin = http://127.0.0.1:9 ; old\n"
    "\n"
    "not a setting\n"
    "[save-dialog]\n"
    "folder=/old\n"
    "# the end\n";

// In KeyAsSpelledStays the key and its space before = stay, while the old value and its trailing
// comment are replaced. A new key goes after the last setting of the group's last occurrence,
// before a comment that follows it. A new group is added after one blank line, and none is added
// when the file already ends with one. Line breaks follow the file's own. Names with =, ;, # or a
// space are percent-escaped, and a leading space in a value is quoted. A group-less key and a file
// with no INI text are refused.
INSTANTIATE_TEST_SUITE_P(
    Edits, EditTest,
    ::testing::Values(
        EditCase{"ValueReplacedInPlace", kUserFile, "save-dialog", "folder", "/new",
                 "; written by hand\n[service]\norigin = http://127.0.0.1:9 ; old\n\n"
                 "not a setting\n[save-dialog]\nfolder=/new\n# the end\n"},
        EditCase{"KeyAsSpelledStays", kUserFile, "service", "origin", "http://h:1",
                 "; written by hand\n[service]\norigin =http://h:1\n\n"
                 "not a setting\n[save-dialog]\nfolder=/old\n# the end\n"},
        EditCase{"NewKeyAfterTheLastOfItsGroup", "[a]\nx=1\n\n[b]\ny=2\n[a]\n# a\n", "a", "z", "3",
                 "[a]\nx=1\n\n[b]\ny=2\n[a]\nz=3\n# a\n"},
        EditCase{"NewKeyAfterALastLineWithoutBreak", "[a]\nx=1", "a", "z", "3", "[a]\nx=1\nz=3"},
        EditCase{"NewGroupAtTheEnd", "[a]\nx=1", "b", "k", "v", "[a]\nx=1\n\n[b]\nk=v\n"},
        EditCase{"NewGroupAfterABlankLine", "[a]\nx=1\n\n", "b", "k", "v",
                 "[a]\nx=1\n\n[b]\nk=v\n"},
        EditCase{"EmptyFile", "", "save-dialog", "folder", "/srv/a b",
                 "[save-dialog]\nfolder=/srv/a b\n"},
        EditCase{"WindowsLineBreaksKept", "\xEF\xBB\xBF[a]\r\nx=1\r\n", "b", "k", "v",
                 "\xEF\xBB\xBF[a]\r\nx=1\r\n\r\n[b]\r\nk=v\r\n"},
        EditCase{"TheKeyInForceIsTheOneReplaced", "[s]\na=1\n[t]\n[s]\na=3\n", "s", "a", "9",
                 "[s]\na=1\n[t]\n[s]\na=9\n"},
        EditCase{"Utf8NamesStayReadable", "", "cast", "旁白", "晓晓", "[cast]\n旁白=晓晓\n"},
        EditCase{"SyntaxInNamesEscaped", "", "a b", "x=y;#", " v", "[a%20b]\nx%3Dy%3B%23=\" v\"\n"},
        EditCase{"NoIniFileIsNotEdited", "[service\norigin=a\n", "s", "a", "1", std::nullopt},
        EditCase{"KeysOutsideGroupsAreNotWritten", "", "", "a", "1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// What is written reads back as what was given, whatever it holds.
class RoundTripTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTripTest, ValueReadsBackAsWritten) {
    // The value goes into a file that already holds another setting of the group. The edit must
    // leave other at 1, produce no unreadable line, and the text must come back unchanged.
    const std::optional<std::string> written = WithIniValue("[g]\nother=1\n", "g", "k", GetParam());
    ASSERT_TRUE(written);
    const IniContent content = ParseIni(*written);
    const IniSetting* setting = FindIniSetting(content, "g", "k");
    ASSERT_NE(setting, nullptr) << *written;
    EXPECT_EQ(setting->text, GetParam()) << *written;
    EXPECT_EQ(FindIniSetting(content, "g", "other")->text, "1");
    EXPECT_TRUE(content.unreadableLines.empty());
}

TEST_P(RoundTripTest, NameReadsBackAsWritten) {
    // The same text serves as group and key in an empty file, and exactly one setting must come
    // back with both names intact.
    const std::optional<std::string> written = WithIniValue("", GetParam(), GetParam(), "v");
    ASSERT_TRUE(written);
    const IniContent content = ParseIni(*written);
    ASSERT_EQ(content.settings.size(), 1u) << *written;
    EXPECT_EQ(content.settings[0].group, GetParam()) << *written;
    EXPECT_EQ(content.settings[0].key, GetParam()) << *written;
}

// These texts hit each special case above: quotes, escapes, the @ forms, syntax characters,
// %-sequences and General. The NUL case gives its length 5 and splits the literal so that \0 and 7
// stay two characters. The \x01 case is split so that 1f is not read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(Texts, RoundTripTest,
                         ::testing::Values(" lead", "trail ", "a, b", "x;y", "q\"uote",
                                           "back\\slash",
                                           "\x01"
                                           "1f",
                                           "tab\tend\t", "new\nline\r\n", "\x7f", "@at", "@@two",
                                           "@String(x)", "@ByteArray(x)", "中文 é", "=", "#hash",
                                           ";semi", "[x]", "%41%U4E2D", "a/b", "General",
                                           std::string("nul\0"
                                                       "7",
                                                       5)));

}  // namespace
