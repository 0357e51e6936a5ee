// The placement hint's label and its failure line, and the touch confirmation row's buttons.

#include "features/island_scene/presentation/build/scene_build_overlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

IslandScenePlaceableAsset named(const char *name, const char *key, IslandScenePlaceableKind kind)
{
    IslandScenePlaceableAsset asset;
    asset.id = QString::fromUtf8(key);
    asset.name = QString::fromUtf8(name);
    asset.assetKey = QString::fromUtf8(key);
    asset.kind = kind;
    return asset;
}

TEST(ScenePlacementHint, LabelsWhatLooksLikeAVoiceRoomAsSuch)
{
    using K = IslandScenePlaceableKind;
    struct Row {
        IslandScenePlaceableAsset asset;
        const char *label;
    };
    const std::vector<Row> rows = {
        {named("篝火", "decor/VOICE_ROOM_LAMP", K::decoration), "语音房"},
        {named("Big Voice Hall", "decor/hall", K::decoration), "语音房"},
        {named("语音角", "decor/corner", K::decoration), "语音房"},
        {named("任意", "x", K::voiceRoom), "语音房"},
        {named("小屋", "building/HOUSE", K::building), "小屋"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(placementLabelFor(row.asset), QString::fromUtf8(row.label)) << row.asset.assetKey.toStdString();
    }
}

TEST(ScenePlacementHint, ShowsTheFailureAndOffersItsWaysOut)
{
    QWidget view;
    view.resize(800, 600);
    int cancels = 0;
    int confirms = 0;
    int backs = 0;
    SceneBuildOverlay overlay({.onCancelPlacement = [&] { ++cancels; },
                               .onConfirm = [&] { ++confirms; },
                               .onBack = [&] { ++backs; }},
                              &view);
    view.show();
    overlay.apply({.asset = named("小屋", "building/HOUSE", IslandScenePlaceableKind::building)});
    ASSERT_NE(overlay.hint(), nullptr);
    EXPECT_EQ(overlay.confirmationRow(), nullptr);
    const int single = overlay.hint()->sizeHint().height();
    overlay.apply({.asset = named("小屋", "building/HOUSE", IslandScenePlaceableKind::building),
                   .message = QStringLiteral("请点击岛屿内部的可放置位置。")});
    EXPECT_GT(overlay.hint()->sizeHint().height(), single) << "the failure adds a line";
    auto *cancel = overlay.hint()->findChild<QAbstractButton *>(QStringLiteral("scene-placement-cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->toolTip(), QStringLiteral("取消放置"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancels, 1);

    overlay.apply({.touchPending = true, .confirmable = false});
    EXPECT_EQ(overlay.hint(), nullptr);
    ASSERT_NE(overlay.confirmationRow(), nullptr);
    auto *confirm = overlay.confirmationRow()->findChild<QAbstractButton *>(QStringLiteral("scene-touch-confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(confirm->isVisibleTo(overlay.confirmationRow())) << "nothing staged: only the way back";
    overlay.apply({.touchPending = true, .confirmable = true});
    EXPECT_TRUE(confirm->isVisibleTo(overlay.confirmationRow()));
    QTest::mouseClick(confirm, Qt::LeftButton);
    QTest::mouseClick(overlay.confirmationRow()->findChild<QAbstractButton *>(QStringLiteral("scene-touch-back")),
                      Qt::LeftButton);
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(backs, 1);
    overlay.apply({});
    EXPECT_EQ(overlay.confirmationRow(), nullptr);
}

} // namespace
