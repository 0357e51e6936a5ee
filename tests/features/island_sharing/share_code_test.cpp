#include "features/island_sharing/domain/share_code.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct CodeCase {
    const char *name;
    QString text;
    std::optional<QString> code;
};

const QString kCode = QStringLiteral("VANT-AB12CD34");

TEST(ShareCode, FromPastedInput)
{
    const CodeCase cases[] = {
        {"bare code, lower case with blanks", QStringLiteral("  vant-ab12cd34 \n"), kCode},
        {"seven characters", QStringLiteral("VANT-AB12CD3"), std::nullopt},
        {"outside the alphabet", QStringLiteral("VANT-AB12CD3_"), std::nullopt},
        {"full-width characters", QStringLiteral("ＶＡＮＴ-AB12CD34"), std::nullopt},
        {"full-width letters in the code", QStringLiteral("VANT-ＡB12CD34"), std::nullopt},
        {"canonical link", QStringLiteral("https://vantrel.app/#/join/VANT-AB12CD34"), kCode},
        {"canonical link with a query", QStringLiteral("https://vantrel.app/#/join/vant-ab12cd34?from=chat"), kCode},
        {"path instead of fragment", QStringLiteral("https://example.org/join/VANT-AB12CD34"), kCode},
        {"relative path", QStringLiteral("join/VANT-AB12CD34"), kCode},
        {"fragment only", QStringLiteral("#/join/VANT-AB12CD34"), kCode},
        {"upper-case JOIN, lower-case code", QStringLiteral("https://vantrel.app/#/JOIN/vant-ab12cd34"), kCode},
        {"encoded code", QStringLiteral("https://vantrel.app/#/join/VANT%2DAB12CD34"), kCode},
        {"trailing slash", QStringLiteral("https://vantrel.app/#/join/VANT-AB12CD34/"), std::nullopt},
        {"extra segment before join", QStringLiteral("https://vantrel.app/app/join/VANT-AB12CD34"), std::nullopt},
        {"unrelated link", QStringLiteral("https://vantrel.app/#/islands/isl_1"), std::nullopt},
        {"empty", QStringLiteral("   "), std::nullopt},
        {"over 2048 characters", QStringLiteral("https://vantrel.app/#/join/VANT-AB12CD34?") + QString(2048, u'x'),
         std::nullopt},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shareCodeFromInput(c.text), c.code);
    }
}

TEST(ShareCode, FromFreeText)
{
    const CodeCase cases[] = {
        {"trusted link then sentence end", QStringLiteral("来玩 https://vantrel.app/#/join/VANT-AB12CD34。"), kCode},
        {"link in parentheses", QStringLiteral("（链接 https://www.vantrel.app/#/join/VANT-AB12CD34)"), kCode},
        {"localhost link", QStringLiteral("https://localhost:5173/#/join/vant-ab12cd34!"), kCode},
        {"plain http skipped", QStringLiteral("http://vantrel.app/#/join/VANT-AB12CD34"), std::nullopt},
        {"code only inside an untrusted link", QStringLiteral("https://evil.example/#/join/VANT-AB12CD34"), std::nullopt},
        {"lookalike host", QStringLiteral("https://vantrel.app.evil.example/#/join/VANT-AB12CD34"), std::nullopt},
        {"untrusted link, bare code elsewhere", QStringLiteral("https://evil.example/#/join/VANT-ZZZZZZZZ 或者 VANT-AB12CD34"),
         kCode},
        {"bare code glued to Chinese", QStringLiteral("短码VANT-AB12CD34快来"), kCode},
        {"bare code glued to Latin letters", QStringLiteral("xVANT-AB12CD34"), std::nullopt},
        {"bare code followed by digits", QStringLiteral("VANT-AB12CD345"), std::nullopt},
        {"first of two codes", QStringLiteral("VANT-11111111 VANT-22222222"), QStringLiteral("VANT-11111111")},
        {"4096 characters", QString(4096 - 13, u'字') + kCode, kCode},
        {"4097 characters", QString(4097 - 13, u'字') + kCode, std::nullopt},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vantrelShareCodeFromText(c.text), c.code);
    }
}

TEST(ShareCode, CanonicalLinks)
{
    const CodeCase cases[] = {
        {"origin only from a full URL", QStringLiteral("https://vantrel.app/auth/callback?x=1#y"),
         QStringLiteral("https://vantrel.app/#/join/VANT-AB12CD34")},
        {"non-default port kept", QStringLiteral("http://127.0.0.1:5173/cb"), QStringLiteral("http://127.0.0.1:5173/#/join/VANT-AB12CD34")},
        {"default port dropped", QStringLiteral("https://vantrel.app:443/cb"), QStringLiteral("https://vantrel.app/#/join/VANT-AB12CD34")},
        {"another scheme", QStringLiteral("vantrel://callback"), std::nullopt},
        {"no host", QStringLiteral("https:///cb"), std::nullopt},
        {"user info", QStringLiteral("https://user:pw@vantrel.app/cb"), std::nullopt},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonicalShareLinkUrl(QStringLiteral("vant-ab12cd34"), c.text), c.code);
    }
    EXPECT_EQ(canonicalShareLinkUrl(QStringLiteral("VANT-1"), QStringLiteral("https://vantrel.app")), std::nullopt);
}

} // namespace
