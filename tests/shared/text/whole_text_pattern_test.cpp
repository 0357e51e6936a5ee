/*
 * Checks that a pattern has to cover a text from its first character to its last, and what the
 * capture groups hold after such a match. One test walks a table of pattern, text and expected
 * answer through matches(); the other reads the groups that match() gives for a signed hexadecimal
 * number.
 */
#include "shared/text/whole_text_pattern.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char16_t *pattern;
    QString text;
    bool matches;
};

TEST(WholeTextPattern, MatchesOnlyTheWholeTextAndOnlyTheLettersWrittenOut)
{
    const Case cases[] = {
        Case{u"[a-z0-9][a-z0-9_/-]*", QStringLiteral("tree"), true},
        // `$` of QRegularExpression also matches before a final line feed.
        Case{u"[a-z0-9][a-z0-9_/-]*", QStringLiteral("tree\n"), false},
        Case{u"[a-z0-9][a-z0-9_/-]*", QStringLiteral("\ntree"), false},
        Case{u"[a-z0-9][a-z0-9_/-]*", QStringLiteral("tree\r\n"), false},
        // Case-insensitive folding would let the KELVIN SIGN and the long s through.
        Case{u"[A-Za-z0-9]+", QStringLiteral("\u212Aelvin"), false},
        Case{u"[A-Za-z0-9]+", QStringLiteral("\u017Fun"), false},
        Case{u"[A-Za-z0-9]+", QStringLiteral("Kelvin"), true},
        Case{u"[0-9]+", QStringLiteral("\u0661\u0662"), false}, // Arabic-Indic digits
        Case{u"[a-f0-9]{64}", QString(64, u'a'), true},
        Case{u"[a-f0-9]{64}", QString(64, u'a') + u'\n', false},
        Case{u"[a-f0-9]{64}", QString(65, u'a'), false},
        // Alternatives are anchored as a whole, not only the first and the last.
        Case{u"end|reconcile", QStringLiteral("ending"), false},
        Case{u"end|reconcile", QStringLiteral("unreconcile"), false},
        Case{u"end|reconcile", QStringLiteral("reconcile"), true},
        Case{u"[a-z]*", QString(), true},
        Case{u"[a-z]+", QString(), false},
        Case{u"[A-Za-z0-9_-]{1,128}", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false},
    };
    // Each row compiles its own pattern, so rows don't depend on each other. The message names the
    // pattern and the text, since a failure alone would show two booleans.
    for (const Case &c : cases) {
        EXPECT_EQ(WholeTextPattern(c.pattern).matches(c.text), c.matches)
            << QString::fromUtf16(c.pattern).toStdString() << " on " << c.text.toStdString();
    }
}

TEST(WholeTextPattern, MatchGivesTheCapturesOfAWholeMatchOnly)
{
    // In "-0x1F" group 1 takes the sign and group 2 the digits "1F"; the "0x" between them belongs
    // to no group.
    const WholeTextPattern hex(u"([+-]?)0[xX]([0-9A-Fa-f]+)");
    const auto found = hex.match(QStringLiteral("-0x1F"));
    // Has to stop the test on an empty result, because the lines below dereference it.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->captured(1), QStringLiteral("-"));
    EXPECT_EQ(found->captured(2), QStringLiteral("1F"));
    // The pattern fits everything up to the line feed, but the leftover character leaves no result
    // at all rather than a shorter one.
    EXPECT_FALSE(hex.match(QStringLiteral("-0x1F\n")));
    EXPECT_FALSE(hex.match(QStringLiteral("0x1F zz")));
}

} // namespace
