// The default face is painted once per look and replayed: what a repaint shows is what a new
// avatar of the same options shows, and a change of label, seed or size shows the new face.

#include "features/media/presentation/vantrel_user_avatar.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

QImage shown(VantrelUserAvatar &avatar)
{
    avatar.resize(avatar.sizeHint());
    QImage image(avatar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    avatar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(VantrelUserAvatar, TheDefaultFaceFollowsItsOptionsAcrossRepaints)
{
    struct Case {
        const char *name;
        VantrelUserAvatar::Options options;
    };
    const VantrelUserAvatar::Options first{.seed = QStringLiteral("usr_a"), .label = QStringLiteral("阿岚"), .radius = 20};
    VantrelUserAvatar avatar(first);
    ASSERT_EQ(avatar.content(), VantrelUserAvatar::Content::defaultAvatar);
    const QImage before = shown(avatar);
    EXPECT_EQ(shown(avatar), before) << "a repaint shows the same face";
    for (const Case &c : {Case{"label", {.seed = QStringLiteral("usr_a"), .label = QStringLiteral("澜"), .radius = 20}},
                          Case{"seed", {.seed = QStringLiteral("usr_b"), .label = QStringLiteral("阿岚"), .radius = 20}},
                          Case{"radius", {.seed = QStringLiteral("usr_a"), .label = QStringLiteral("阿岚"), .radius = 14}},
                          Case{"ring", {.seed = QStringLiteral("usr_a"), .label = QStringLiteral("阿岚"), .radius = 20,
                                        .frameStyle = AvatarFrameStyle::overlap}}}) {
        SCOPED_TRACE(c.name);
        avatar.apply(first);
        ASSERT_EQ(shown(avatar), before);
        avatar.apply(c.options);
        const QImage changed = shown(avatar);
        EXPECT_NE(changed, before);
        VantrelUserAvatar fresh(c.options);
        EXPECT_EQ(changed, shown(fresh));
    }
}

} // namespace
