// The one rule for outside URLs (sending, opening, saving, caching), on a table of hostile
// texts, and the media contract's types and limits.

#include "core/network/api_failure.h"
#include "features/content_rooms/data/content_room_file_saver.h"
#include "features/content_rooms/data/content_room_link_launcher.h"
#include "features/content_rooms/domain/content_room_links.h"
#include "features/content_rooms/media/content_media_contract.h"

#include <gtest/gtest.h>

namespace {

TEST(ContentRoomLinks, OnlyHttpsWithAHostAndWithoutUserInformationPasses)
{
    for (const char *safe : {"https://example.com", "https://example.com/a?b=c#d", "HTTPS://Example.com/x",
                             "https://[::1]:8443/p", "https://例子.中国/路径"}) {
        EXPECT_TRUE(content_room_links::safeHttpsUrl(QString::fromUtf8(safe))) << safe;
    }
    for (const char *hostile :
         {"http://example.com", "javascript:alert(1)", "file:///etc/passwd", "https://user:pass@example.com",
          "https://user@example.com", "https://@example.com", "https://trusted.com@evil.com/", "https:///path",
          "https://", "//example.com", "example.com", "https://exa mple.com", "https://example.com\\@evil.com",
          "data:text/html,<script>", "ftp://example.com", "https://example.com:99999/", ""}) {
        EXPECT_FALSE(content_room_links::safeHttpsUrl(QString::fromUtf8(hostile))) << hostile;
    }
}

TEST(ContentRoomLinkLauncher, RefusesBeforeTheSystemSeesTheUrlAndReportsARefusalOfTheSystem)
{
    QList<QUrl> opened;
    bool accepts = true;
    const ContentRoomLinkLauncher launcher([&](const QUrl &url) {
        opened.append(url);
        return accepts;
    });
    launcher.openHttps(QStringLiteral("https://example.com/x"));
    ASSERT_EQ(opened.size(), 1);
    try {
        launcher.openHttps(QStringLiteral("http://example.com/x"));
        FAIL() << "opened";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "CONTENT_LINK_INVALID");
        EXPECT_EQ(failure.message(), "这个链接不安全或无法打开。");
    }
    EXPECT_EQ(opened.size(), 1);
    accepts = false;
    try {
        launcher.openHttps(QStringLiteral("https://example.com/y"));
        FAIL() << "opened";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "CONTENT_LINK_OPEN_FAILED");
        EXPECT_EQ(failure.message(), "暂时无法打开链接。");
    }
}

TEST(ContentRoomFileSaver, ProposesASafeName)
{
    EXPECT_EQ(ContentRoomFileSaver::safeFileName(QStringLiteral(" <>:\"/\\|?* ")), QStringLiteral("_________"));
    EXPECT_EQ(ContentRoomFileSaver::safeFileName(QStringLiteral("a\tb\nc.png")), QStringLiteral("a_b_c.png"));
    EXPECT_EQ(ContentRoomFileSaver::safeFileName(QString()), QStringLiteral("Vantrel-image.png"));
    EXPECT_EQ(ContentRoomFileSaver::safeFileName(QStringLiteral("   ")), QStringLiteral("Vantrel-image.png"));
    EXPECT_EQ(ContentRoomFileSaver::safeFileName(QString(200, u'a')), QString(120, u'a'));
}

TEST(ContentMediaContract, TypesComeFromTheNameAlone)
{
    const auto type = [](const char *name) { return contentRoomMimeTypeForName(QString::fromUtf8(name)); };
    EXPECT_EQ(type("IMG.JPG"), "image/jpeg");
    EXPECT_EQ(type("clip.M4V"), "video/mp4");
    EXPECT_EQ(type("voice.oga"), "audio/ogg");
    EXPECT_EQ(type("song.aac"), "audio/mp4");
    EXPECT_EQ(type("notes.txt"), std::nullopt);
    EXPECT_EQ(type("README"), std::nullopt);
}

TEST(ContentMediaContract, RefusesByTypeSizeAndDurationWithTheKindsLabel)
{
    const auto refusal = [](ContentMediaKind kind, const char *type, qint64 size, std::optional<qint64> duration) {
        const ContentMediaKindRules &rules = contentMediaKindRules(kind);
        try {
            validateContentMedia(rules.acceptedTypes, rules.label, rules.maxBytes, QString::fromLatin1(type), size,
                                 duration, rules.maxDurationMs);
        } catch (const ApiFailure &failure) {
            EXPECT_EQ(failure.kind(), ApiFailureKind::validation);
            return failure.code() + u' ' + failure.message();
        }
        return QStringLiteral("accepted");
    };
    using K = ContentMediaKind;
    EXPECT_EQ(refusal(K::chatImage, "image/png", 10'485'760, {}), "accepted");
    EXPECT_EQ(refusal(K::chatImage, "image/png", 10'485'761, {}), "CONTENT_MEDIA_SIZE_INVALID 图片文件为空或超过大小限制。");
    EXPECT_EQ(refusal(K::chatImage, "image/png", 0, {}), "CONTENT_MEDIA_SIZE_INVALID 图片文件为空或超过大小限制。");
    EXPECT_EQ(refusal(K::chatVideo, "video/mp4", 100, 300'000), "accepted");
    EXPECT_EQ(refusal(K::chatVideo, "video/mp4", 100, 300'001), "CONTENT_MEDIA_DURATION_INVALID 视频时长无法读取或超过限制。");
    EXPECT_EQ(refusal(K::chatVideo, "image/png", 100, 1000), "CONTENT_MEDIA_TYPE_UNSUPPORTED 这个视频格式暂不支持。");
    EXPECT_EQ(refusal(K::musicTrack, "audio/mpeg", 100, 600'000), "accepted");
    EXPECT_EQ(refusal(K::musicTrack, "audio/mpeg", 100, 0), "CONTENT_MEDIA_DURATION_INVALID 音乐时长无法读取或超过限制。");
}

} // namespace
