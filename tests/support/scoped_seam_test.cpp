// A ScopedSeam puts back the value it replaced, not a default, so guards nest and a test's
// own guard never undoes a fixture's.
#include "tests/support/scoped_seam.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "service/service_api.h"
#include "service/waiting.h"

namespace {

struct SeamCase {
    const char* name;
    // A guard installing a value that can be told apart by its tag.
    std::function<std::unique_ptr<ScopedSeam>(const std::string& tag)> install;
    // The tag of the value in force; what is in force before any guard has a tag of its own.
    std::function<std::string()> current;
};

void PrintTo(const SeamCase& c, std::ostream* os) {
    *os << c.name;
}

std::string OriginFor(const std::string& tag) {
    return "http://127.0.0.1:9/" + tag;
}

// Set by the installed wait functions; emptied before each look, so the plain sleep leaves it
// empty.
std::string lastWaitTag;

const SeamCase kSeams[] = {
    {"ServiceOrigin",
     [](const std::string& tag) {
         return std::make_unique<ScopedSeam>(SetServiceOrigin, OriginFor(tag));
     },
     [] {
         const std::string origin = ServiceOrigin();
         const std::string prefix = OriginFor("");
         return origin.starts_with(prefix) ? origin.substr(prefix.size()) : "other " + origin;
     }},
    {"WaitFunction",
     [](const std::string& tag) {
         return std::make_unique<ScopedSeam>(SetWaitFunction, [tag](int) { lastWaitTag = tag; });
     },
     [] {
         lastWaitTag.clear();
         WaitWithEvents(1);
         return lastWaitTag.empty() ? "plain sleep" : lastWaitTag;
     }},
};

class ScopedSeamTest : public testing::TestWithParam<SeamCase> {};

TEST_P(ScopedSeamTest, PutsBackWhatWasThereWhenTheScopeEnds) {
    const SeamCase& seam = GetParam();
    const std::string before = seam.current();
    {
        const auto guard = seam.install("a");
        EXPECT_EQ(seam.current(), "a");
    }
    EXPECT_EQ(seam.current(), before);
}

TEST_P(ScopedSeamTest, NestedGuardsPutBackTheOuterValueNotTheDefault) {
    const SeamCase& seam = GetParam();
    const std::string before = seam.current();
    {
        const auto outer = seam.install("outer");
        {
            const auto inner = seam.install("inner");
            EXPECT_EQ(seam.current(), "inner");
            {
                const auto innermost = seam.install("innermost");
                EXPECT_EQ(seam.current(), "innermost");
            }
            EXPECT_EQ(seam.current(), "inner");
        }
        EXPECT_EQ(seam.current(), "outer");
    }
    EXPECT_EQ(seam.current(), before);
}

// A scope left by an exception (or an early return) puts the value back all the same.
TEST_P(ScopedSeamTest, PutsBackWhenTheScopeIsLeftByAnException) {
    const SeamCase& seam = GetParam();
    const auto outer = seam.install("outer");
    EXPECT_THROW(
        {
            const auto inner = seam.install("inner");
            throw std::runtime_error("leaving");
        },
        std::runtime_error);
    EXPECT_EQ(seam.current(), "outer");
}

INSTANTIATE_TEST_SUITE_P(Seams, ScopedSeamTest, testing::ValuesIn(kSeams),
                         [](const testing::TestParamInfo<SeamCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
