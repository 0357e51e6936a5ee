// The placement hint's label and its failure line, the move notices of a voice room and of another
// object, and the touch confirmation row's buttons.

#include "design/widgets/vantrel_text.h"
#include "features/island_scene/presentation/build/scene_build_overlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The key doubles as the asset's id. Both strings are read as UTF-8, which the Chinese names need.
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
    // Any one sign is enough: the kind, the key or the name. The key matches regardless of case
    // and with either an underscore or a hyphen between the words, but not with a space, as
    // "decor/voice room" shows. The name matches on "voice" in any case or on the two characters
    // 语音 side by side; "语 音" with a gap does not count. What matches gets the fixed label,
    // anything else keeps its own name.
    struct Row {
        IslandScenePlaceableAsset asset;
        bool looksLikeVoiceRoom;
        const char *label;
    };
    const std::vector<Row> rows = {
        {named("篝火", "decor/VOICE_ROOM_LAMP", K::decoration), true, "语音房"},
        {named("灯塔", "building/Voice-Room-Tower", K::building), true, "语音房"},
        {named("Big Voice Hall", "decor/hall", K::decoration), true, "语音房"},
        {named("小VOICE角", "decor/corner", K::decoration), true, "语音房"},
        {named("语音角", "decor/corner", K::decoration), true, "语音房"},
        {named("任意", "x", K::voiceRoom), true, "语音房"},
        {named("语 音", "decor/voice room", K::decoration), false, "语 音"},
        {named("小屋", "building/HOUSE", K::building), false, "小屋"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(looksLikeVoiceRoomAsset(row.asset), row.looksLikeVoiceRoom) << row.asset.assetKey.toStdString();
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
    // Declared after the view, so it is destroyed first. The other way round, the view would be
    // gone while the overlay still had its pointer.
    SceneBuildOverlay overlay({.onCancelPlacement = [&] { ++cancels; },
                               .onConfirm = [&] { ++confirms; },
                               .onBack = [&] { ++backs; }},
                              &view);
    view.show();
    overlay.apply({.asset = named("小屋", "building/HOUSE", IslandScenePlaceableKind::building)});
    ASSERT_NE(overlay.hint(), nullptr);
    EXPECT_EQ(overlay.confirmationRow(), nullptr);
    // The height of a hint without a failure is the baseline. Comparing against it avoids fixed
    // pixel values, which would depend on the font.
    const int single = overlay.hint()->sizeHint().height();
    overlay.apply({.asset = named("小屋", "building/HOUSE", IslandScenePlaceableKind::building),
                   .message = QStringLiteral("请点击岛屿内部的可放置位置。")});
    EXPECT_GT(overlay.hint()->sizeHint().height(), single) << "the failure adds a line";
    // Buttons are found by object name, so these names are part of what the overlay promises and
    // renaming one breaks the lookup.
    auto *cancel = overlay.hint()->findChild<QAbstractButton *>(QStringLiteral("scene-placement-cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->toolTip(), QStringLiteral("取消放置"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancels, 1);

    // apply() takes the complete state, not a change to the last one. The asset is left out here,
    // so the hint disappears although no call removed it.
    overlay.apply({.touchPending = true, .confirmable = false});
    EXPECT_EQ(overlay.hint(), nullptr);
    ASSERT_NE(overlay.confirmationRow(), nullptr);
    auto *confirm = overlay.confirmationRow()->findChild<QAbstractButton *>(QStringLiteral("scene-touch-confirm"));
    ASSERT_NE(confirm, nullptr);
    // isVisibleTo asks whether the button would show if its row did, so the answer does not depend
    // on the window really being on screen.
    EXPECT_FALSE(confirm->isVisibleTo(overlay.confirmationRow())) << "nothing staged: only the way back";
    overlay.apply({.touchPending = true, .confirmable = true});
    // The same pointer is used after a second apply(). The row must be updated in place while it
    // stays up; rebuilding it would leave confirm dangling.
    EXPECT_TRUE(confirm->isVisibleTo(overlay.confirmationRow()));
    QTest::mouseClick(confirm, Qt::LeftButton);
    QTest::mouseClick(overlay.confirmationRow()->findChild<QAbstractButton *>(QStringLiteral("scene-touch-back")),
                      Qt::LeftButton);
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(backs, 1);
    // An empty state takes everything down, including the confirmation row.
    overlay.apply({});
    EXPECT_EQ(overlay.confirmationRow(), nullptr);
}

TEST(SceneMoveNotice, SaysWhatMovesShowsTheFailureBelowAndCancelsItsOwnMove)
{
    QWidget view;
    view.resize(800, 600);
    int roomCancels = 0;
    int objectCancels = 0;
    SceneBuildOverlay overlay({.onCancelVoiceRoomMove = [&] { ++roomCancels; },
                               .onCancelObjectMove = [&] { ++objectCancels; }},
                              &view);
    view.show();
    // Collects only the labels that would be seen, since a failure label may exist but be hidden.
    // It asks for the notice at each call, so it also follows one that has been replaced. A notice
    // must be up when it is called, because the pointer is used without a check.
    const auto texts = [&overlay] {
        QStringList shown;
        for (const VantrelText *text : overlay.moveNotice()->findChildren<VantrelText *>()) {
            if (text->isVisibleTo(overlay.moveNotice()))
                shown << text->text();
        }
        return shown;
    };
    // The voiceRoom flag decides the notice's object name, the name of its cancel button and which
    // callback that button runs. The sentence around the name is the same for both kinds.
    overlay.apply({.move = SceneBuildOverlay::MoveNotice{.voiceRoom = true, .name = QStringLiteral("夜谈")}});
    ASSERT_NE(overlay.moveNotice(), nullptr);
    EXPECT_EQ(overlay.hint(), nullptr);
    EXPECT_EQ(overlay.moveNotice()->objectName(), QStringLiteral("voice-room-move-notice"));
    EXPECT_EQ(texts(), QStringList{QStringLiteral("夜谈 · 在岛上点一下选择新位置")}) << "a single row";
    const int single = overlay.moveNotice()->sizeHint().height();
    overlay.apply({.move = SceneBuildOverlay::MoveNotice{.voiceRoom = true,
                                                         .name = QStringLiteral("夜谈"),
                                                         .message = QStringLiteral("请点击岛屿内部的新位置。")}});
    // The failure comes second, below the line that says what is moving, and does not replace it.
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("夜谈 · 在岛上点一下选择新位置"), QStringLiteral("请点击岛屿内部的新位置。")}));
    EXPECT_GT(overlay.moveNotice()->sizeHint().height(), single) << "the failure adds a line";
    QTest::mouseClick(overlay.moveNotice()->findChild<QAbstractButton *>(QStringLiteral("voice-room-move-notice-cancel")),
                      Qt::LeftButton);
    EXPECT_EQ(roomCancels, 1);

    // Goes straight from one move to another without clearing in between. The new state has no
    // message, so the room's failure must not linger under the café's line.
    overlay.apply({.move = SceneBuildOverlay::MoveNotice{.voiceRoom = false, .name = QStringLiteral("咖啡馆")}});
    ASSERT_NE(overlay.moveNotice(), nullptr);
    EXPECT_EQ(overlay.moveNotice()->objectName(), QStringLiteral("scene-object-move-notice"));
    EXPECT_EQ(texts(), QStringList{QStringLiteral("咖啡馆 · 在岛上点一下选择新位置")}) << "the last failure went with its move";
    auto *cancel = overlay.moveNotice()->findChild<QAbstractButton *>(QStringLiteral("scene-object-move-notice-cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("取消移动"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(objectCancels, 1);
    // Still 1 from the earlier click: cancelling an object's move must not also cancel a voice
    // room's.
    EXPECT_EQ(roomCancels, 1);
    overlay.apply({});
    EXPECT_EQ(overlay.moveNotice(), nullptr);
}

} // namespace
