/*
 * Checks decodeFormatOption against a table of optional third arguments. The table expects Double
 * when the argument is absent or has no "-f:" anywhere. Otherwise the byte after the argument's
 * first colon decides: 's' gives Single, 'd' gives Double, and anything else gives the text
 * format, including a missing byte or an uppercase letter. So "-f:single" gives Single because
 * only that one byte counts.
 */
#include "cli/format_option.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace brondel {
namespace {

struct OptionCase {
  std::optional<std::string_view> option;
  FormatOption expected;
};

// Lets gtest name a failing parameter by its option in quotes, or as (none) when it is absent,
// instead of dumping the struct's bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << (c.option ? '"' + std::string(*c.option) + '"' : std::string("(none)"));
}

class FormatOptionTest : public testing::TestWithParam<OptionCase> {};

TEST_P(FormatOptionTest, DecodesThirdArgument) {
  EXPECT_EQ(decodeFormatOption(GetParam().option), GetParam().expected)
      << "option: " << GetParam().option.value_or("(none)");
}

INSTANTIATE_TEST_SUITE_P(DecodingTable, FormatOptionTest,
                         testing::Values(OptionCase{std::nullopt, Format::Double}, OptionCase{"", Format::Double},
                                         OptionCase{"-f:s", Format::Single}, OptionCase{"-f:d", Format::Double},
                                         OptionCase{"-f:t", kTextFormat}, OptionCase{"-f:", kTextFormat},
                                         OptionCase{"-f:single", Format::Single}, OptionCase{"-f:ss", Format::Single},
                                         OptionCase{"-f:S", kTextFormat}, OptionCase{"-F:s", Format::Double},
                                         OptionCase{"s", Format::Double}, OptionCase{"-f", Format::Double},
                                         OptionCase{"abc-f:s", Format::Single},
                                         // The first colon of the argument decides, not the one of "-f:".
                                         OptionCase{"x:d-f:s", Format::Double}, OptionCase{"a:-f:s", kTextFormat}));

}  // namespace
}  // namespace brondel
