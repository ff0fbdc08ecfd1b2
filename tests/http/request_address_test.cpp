// The parts of an address the wire tests cannot show: the authority is converted but never
// escaped, and an address without a scheme is escaped from its start.
#include "http/request_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
    std::string name;
    std::string address;
    std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapeRequestAddressTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeRequestAddressTest, EscapesAfterTheAuthority) {
    EXPECT_EQ(EscapeRequestAddress(GetParam().address), GetParam().escaped);
}

// "\xD6\xD0" is 中 in code page 936, "\xE4\xB8\xAD" in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeRequestAddressTest,
    ::testing::Values(EscapeCase{"HostConvertedNotEscaped", "http://\xD6\xD0.test/a b",
                                 "http://\xE4\xB8\xAD.test/a%20b"},
                      EscapeCase{"QueryRightAfterHost", "http://h.test?q=\xD6\xD0",
                                 "http://h.test?q=%E4%B8%AD"},
                      EscapeCase{"HostAlone", "https://\xD6\xD0.test", "https://\xE4\xB8\xAD.test"},
                      EscapeCase{"NoScheme", "h.test/\xD6\xD0 1", "h.test/%E4%B8%AD%201"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
