// A script cut into segments: sentences, role lines, paragraphs, pause markers at the ends, the
// size limit and one sentence a cue. Literals are code page 936, like the script.

#include "production/script_segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A segment as a line of text: "[speaker|paragraph|before|after] text".
std::string Shown(const ScriptSegment& segment) {
    // std::to_string always gives six decimals, so trailing zeros and then a bare point are
    // stripped: 1.5 becomes "1.500000" and then "1.5", and 0.0 becomes "0.000000", then "0.", then
    // "0".
    const auto seconds = [](double value) {
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.ends_with('.')) {
            text.pop_back();
        }
        return text;
    };
    return "[" + segment.speaker + "|" + std::to_string(segment.paragraph) + "|" +
           seconds(segment.pauseBefore) + "|" + seconds(segment.pauseAfter) + "] " + segment.text;
}

// Only the three names given here count as roles, so another label such as 注意 stays part of the
// text; each segment comes back as one Shown line, so a mismatch prints readable diffs.
std::vector<std::string> Split(const std::string& script, SegmentRules rules = {}) {
    std::vector<std::string> shown;
    for (const ScriptSegment& segment : SplitScript(script, rules, [](std::string_view name) {
             return name == "晓晓" || name == "云扬" || name == "Narrator";
         })) {
        shown.push_back(Shown(segment));
    }
    return shown;
}

// One row of the table: its name becomes the test's suffix, and the expected lines are listed in
// the order the segments come out.
struct SplitCase {
    const char* name;
    std::string script;
    SegmentRules rules;
    std::vector<std::string> segments;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitScriptTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitScriptTest, GivesTheSegments) {
    EXPECT_EQ(Split(GetParam().script, GetParam().rules), GetParam().segments);
}

const SegmentRules kOneSentenceEach{.oneSentenceEach = true};
// The limit counts characters, not bytes: ten Chinese characters fill a segment even though each
// takes more than one byte in code page 936.
const SegmentRules kTenCharacters{.maxCharacters = 10};

// The rows show that a marker in mid-text stays text while markers at the ends become pauses, that
// a marker alone gives an empty segment with its own paragraph number, and that a long sentence is
// cut after its last comma if it has one and at the limit if not.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SplitScriptTest,
    testing::Values(
        SplitCase{"OneShortTextIsOneSegment", "你好，世界。", {}, {"[|0|0|0] 你好，世界。"}},
        SplitCase{"SentencesOfAParagraphArePacked",
                  "第一句。第二句！第三句？",
                  {},
                  {"[|0|0|0] 第一句。第二句！第三句？"}},
        SplitCase{
            "OneSentenceEachForSubtitles",
            "第一句。“第二句！”第三句……结束",
            kOneSentenceEach,
            {"[|0|0|0] 第一句。", "[|0|0|0] “第二句！”", "[|0|0|0] 第三句……", "[|0|0|0] 结束"}},
        SplitCase{"AsciiPointEndsOnlyBeforeABlank",
                  "Pi is 3.14. Next one",
                  kOneSentenceEach,
                  {"[|0|0|0] Pi is 3.14.", "[|0|0|0] Next one"}},
        SplitCase{"EmptyLineEndsAParagraph",
                  "第一段。\n\n  \n第二段。",
                  {},
                  {"[|0|0|0] 第一段。", "[|1|0|0] 第二段。"}},
        SplitCase{
            "RoleLinesUntilTheNextLabelOrEmptyLine",
            "晓晓：早上好。\n今天很好。\n云扬: 是的。\n\n旁白继续。",
            {},
            {"[晓晓|0|0|0] 早上好。今天很好。", "[云扬|0|0|0] 是的。", "[|1|0|0] 旁白继续。"}},
        SplitCase{"UnknownLabelIsText", "注意：前方施工。", {}, {"[|0|0|0] 注意：前方施工。"}},
        SplitCase{"MarkersAtTheEndsBecomePauses",
                  "[1秒]你好，[05秒]世界。[2秒]",
                  {},
                  {"[|0|1|2] 你好，[05秒]世界。"}},
        SplitCase{"MarkerAloneIsAPause",
                  "第一段。\n\n[3秒]\n\n第三段。",
                  {},
                  {"[|0|0|0] 第一段。", "[|1|3|0] ", "[|2|0|0] 第三段。"}},
        SplitCase{"LongSentenceIsCutAfterTheLastComma",
                  "一二三，四五六七八九十一二。",
                  kTenCharacters,
                  {"[|0|0|0] 一二三，", "[|0|0|0] 四五六七八九十一二。"}},
        SplitCase{"WithoutACommaAtTheLimit",
                  "一二三四五六七八九十一二。",
                  kTenCharacters,
                  {"[|0|0|0] 一二三四五六七八九十", "[|0|0|0] 一二。"}},
        SplitCase{"PackedUpToTheLimit",
                  "一二三。四五六。七八九。",
                  SegmentRules{.maxCharacters = 8},
                  {"[|0|0|0] 一二三。四五六。", "[|0|0|0] 七八九。"}},
        SplitCase{"MarkerIsNeverCut",
                  "一二三四五六七八[2秒]九十一二。",
                  kTenCharacters,
                  {"[|0|0|0] 一二三四五六七八", "[|0|2|0] 九十一二。"}},
        SplitCase{"CrLfLinesAndBlanksOnly", "你好。\r\n \r\n", {}, {"[|0|0|0] 你好。"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// Whitespace alone gives no segment, counting blanks, empty lines and an ideographic space.
TEST(SplitScript, NothingToSayGivesNoSegment) {
    EXPECT_TRUE(Split("").empty());
    EXPECT_TRUE(Split(" \n\n　\n").empty());
}

// Three hundred sentences, with a paragraph break after every seventeenth one, starting with the
// first, are split at 50 characters, and no label counts as a role.
TEST(SplitScript, NoSentenceIsLostOrDoubled) {
    std::string script;
    for (int i = 0; i < 300; ++i) {
        script += "第" + std::to_string(i) + "句，有一点长的内容。";
        if (i % 17 == 0) {
            script += "\n\n";
        }
    }
    std::string joined;
    for (const ScriptSegment& segment :
         SplitScript(script, {.maxCharacters = 50}, [](std::string_view) { return false; })) {
        EXPECT_LE(CountCharacters(segment.text), 50u) << segment.text;
        joined += segment.text;
    }
    std::string expected = script;
    // Only newlines are removed from the expected text, so the joined segments must match it byte
    // for byte: any text lost, doubled or reordered at a cut fails the test.
    std::erase(expected, '\n');
    EXPECT_EQ(joined, expected);
}

struct NeedCase {
    const char* name;
    std::string script;
    bool needed;
};

void PrintTo(const NeedCase& c, std::ostream* os) {
    *os << c.name;
}

class NeedsProductionTest : public testing::TestWithParam<NeedCase> {};

// With the limit at ten and 晓晓 as the only role, the rows show a short plain sentence needing no
// production, while a sentence over the limit, a role line or a second paragraph each needs one.
TEST_P(NeedsProductionTest, OnlyWhenOneJobWillNotDo) {
    const std::vector<ScriptSegment> segments =
        SplitScript(GetParam().script, {.maxCharacters = 10},
                    [](std::string_view name) { return name == "晓晓"; });
    EXPECT_EQ(NeedsProduction(segments), GetParam().needed);
}

INSTANTIATE_TEST_SUITE_P(Scripts, NeedsProductionTest,
                         testing::Values(NeedCase{"Short", "你好。", false},
                                         NeedCase{"Long", "一二三四五六七八九十一二。", true},
                                         NeedCase{"RoleLine", "晓晓：你好。", true},
                                         NeedCase{"TwoParagraphs", "你好。\n\n再见。", true}),
                         [](const testing::TestParamInfo<NeedCase>& info) {
                             return info.param.name;
                         });

}  // namespace
