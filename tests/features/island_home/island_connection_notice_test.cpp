/*
 * Checks the notice shown when the live session, the content sync or both have failed. A session
 * code and a sync failure are combined into a notice, which is then turned into heading, lines,
 * icon and tone.
 */
#include "features/island_home/domain/island_connection_notice.h"

#include <gtest/gtest.h>

namespace {

// The notice's heading, lines and icon by what failed: the live session's code, the content
// sync, or both.
TEST(IslandConnectionNoticeTest, HeadingLinesAndIconByWhatFailed)
{
    const ApiFailure sync(ApiFailureKind::server, QStringLiteral("SCENE_REFRESH_INCOMPLETE"),
                          QStringLiteral("场景尚未同步完成，请稍后重试。"));
    struct Case {
        const char *name;
        std::optional<QString> code;
        std::optional<ApiFailure> failure;
        QString heading;
        QStringList lines;
        bool cloudOff;
        bool errorTone;
    };
    // A session code decides the heading and the cloud icon; a sync failure sets the error tone.
    // Alone, the sync failure has its own heading and its bare message as the line. When both
    // fail, the session keeps the heading and the sync message moves to a prefixed line.
    const Case cases[] = {
        {"not joined", QStringLiteral("SESSION_NOT_JOINED"), std::nullopt, QStringLiteral("尚未连接岛友动态"), {}, true, false},
        {"sync alone", std::nullopt, sync, QStringLiteral("岛上内容同步失败"), {sync.message()}, false, true},
        {"connect failed and sync", QStringLiteral("SESSION_CONNECT_FAILED"), sync, QStringLiteral("岛友实时动态暂不可用"),
         {QStringLiteral("内容同步失败：") + sync.message()}, true, true},
        {"another code", QStringLiteral("SESSION_FORBIDDEN"), std::nullopt, QStringLiteral("岛上互动受限"),
         {ApiFailure::safeCodeMessage(QStringLiteral("SESSION_FORBIDDEN"))}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto notice = IslandConnectionNotice::of(c.code, c.failure);
        // Asserted because the notice is dereferenced next.
        ASSERT_TRUE(notice);
        const IslandConnectionNoticeTexts texts = islandConnectionNoticeTexts(*notice);
        EXPECT_EQ(texts.heading, c.heading);
        EXPECT_EQ(texts.lines, c.lines);
        EXPECT_EQ(texts.cloudOff, c.cloudOff);
        EXPECT_EQ(texts.errorTone, c.errorTone);
    }
    EXPECT_FALSE(IslandConnectionNotice::of(std::nullopt, std::nullopt)) << "nothing failed: no notice";
}

} // namespace
