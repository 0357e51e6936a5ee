// Avatar labels and placeholders: bounded names, status words, the label cache's sharing and
// eviction, elision of text from outside, and the border that shows speaking and the own avatar.

#include "scene_layers_fixture.h"
#include "../../media/declared_png.h"

#include "features/island_scene_model/game/layers/character_layer.h"
#include "features/island_scene_model/game/systems/island_scene_avatar_image_cache.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

// The character is a single UTF-16 unit, so the string's length is exactly n.
QString units(int n) { return QString(n, u'岚'); }

TEST(CharacterLabels, NamesAreTrimmedBoundedAndNamedWhenEmpty)
{
    const struct {
        QString name;
        QString shown;
    } cases[] = {
        {QStringLiteral("  小舟 "), QStringLiteral("小舟")},
        {QStringLiteral("   "), QStringLiteral("岛民")},
        {QString(), QStringLiteral("岛民")},
        {units(20), units(20)},
        {units(21), units(20) + u'…'},
        {QStringLiteral("  ") + units(21), units(20) + u'…'},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CharacterLayer::boundedName(c.name), c.shown) << c.name.toStdString();
    }
}

// The parts follow the name in a fixed order: own, offline, voice room, muted. A part that does
// not apply takes its separator with it, as the second label shows once the room and the mute are
// gone.
TEST(CharacterLabels, StatusWordsInTheirOrder)
{
    IslandSceneCharacter plain = member(QStringLiteral("u1"), QStringLiteral("阿岚"), 0.5, 0.5);
    EXPECT_EQ(CharacterLayer::labelFor(plain), QStringLiteral("阿岚")) << "no \" · \" part";

    IslandSceneCharacter all = plain;
    all.isSelf = true;
    all.isOnline = false;
    all.voiceRoomName = QStringLiteral("晚风");
    all.isMuted = true;
    EXPECT_EQ(CharacterLayer::labelFor(all), QStringLiteral("阿岚 · 本人 · 离线 · 晚风 · 静音"));
    all.isMuted = false;
    all.voiceRoomName.reset();
    EXPECT_EQ(CharacterLayer::labelFor(all), QStringLiteral("阿岚 · 本人 · 离线"));
}

TEST(CharacterLabels, CacheSharesEqualTextsAndEvictsTheLeastRecentlyUsed)
{
    SceneCharacterLabelCache cache;
    const auto first = cache.forLabel(QStringLiteral("label-0"));
    EXPECT_EQ(cache.forLabel(QStringLiteral("label-0")), first) << "two members with one label share it";
    const auto second = cache.forLabel(QStringLiteral("label-1"));
    // Labels 0 and 1 are already held, so counting from 2 to 127 fills the cache to its capacity
    // of 128 without evicting anything.
    for (int i = 2; i < SceneCharacterLabelCache::capacity; ++i) cache.forLabel(QStringLiteral("label-%1").arg(i));
    EXPECT_EQ(cache.length(), 128);
    // A lookup counts as a use. Without this one label-0 would be the oldest and label-128 would
    // push it out in place of label-1.
    cache.forLabel(QStringLiteral("label-0")); // now the most recent; label-1 is the oldest
    cache.forLabel(QStringLiteral("label-128"));
    EXPECT_EQ(cache.length(), 128);
    EXPECT_EQ(cache.forLabel(QStringLiteral("label-0")), first) << "kept";
    // Asking for label-1 again builds it anew, and that insertion evicts the next oldest label, so
    // the length stays at 128.
    EXPECT_NE(cache.forLabel(QStringLiteral("label-1")), second) << "the 129th label evicted it";
    EXPECT_EQ(cache.length(), 128);

    // Both labels are in the cache at this point, label-1 only because the lookup above put it
    // back, so exactly two remain.
    cache.retainLabels({QStringLiteral("label-0"), QStringLiteral("label-1")});
    EXPECT_EQ(cache.length(), 2);
    cache.dispose();
    EXPECT_EQ(cache.length(), 0);
}

TEST(CharacterLabels, TextFromOutsideIsElidedToOneLineOf120Pixels)
{
    const SceneCharacterLabelPainter longLine(QStringLiteral("一位名字非常非常长的访客 · 晚风语音房名字同样来自外部很长很长很长"));
    EXPECT_LE(longLine.width(), SceneCharacterLabelPainter::maximumWidth);
    EXPECT_TRUE(longLine.shownText().endsWith(u'…'));
    // A newline and the Unicode line separator would each start a new line in Qt's text layout, so
    // neither may reach the shown text.
    const SceneCharacterLabelPainter broken(QStringLiteral("第一行\n第二行\u2028第三行"));
    EXPECT_FALSE(broken.shownText().contains(u'\n'));
    EXPECT_FALSE(broken.shownText().contains(QChar::LineSeparator));
    const SceneCharacterLabelPainter shortLine(QStringLiteral("阿岚"));
    EXPECT_EQ(shortLine.shownText(), QStringLiteral("阿岚"));
    // The width follows the text: a short label does not take up the whole 120 pixels.
    EXPECT_LT(shortLine.width(), 40);
}

// An avatar source whose answers are fixed by the map. An id that is not in it gets a
// default-constructed entry, loading does nothing and no change is reported, so a picture can only
// come from what the test inserts before drawing.
class FixedAvatars final : public SceneAvatarImageSource {
public:
    QHash<QString, Entry> entries;
    Entry entry(const QString &id) const override { return entries.value(id); }
    void ensureLoaded(const QString &, const QString &) override {}
    async::Subscription onChanged(std::function<void()>) override { return {}; }
};

QByteArray png(QColor colour)
{
    // One colour over the whole picture makes the sampled pixel independent of how the picture is
    // scaled or cropped.
    return media_test::pngOf(QSize(64, 64), colour);
}

TEST(CharacterLayerPainting, PicturesPlaceholdersAndBorders)
{
    auto avatars = std::make_shared<FixedAvatars>();
    avatars->entries.insert(QStringLiteral("m-red"), {SceneAvatarImageSource::Status::ready, {}, png(Qt::red)});
    // The status says ready but the bytes cannot be decoded, so the layer has to fall back on the
    // result of decoding and not on the status alone.
    avatars->entries.insert(QStringLiteral("m-broken"), {SceneAvatarImageSource::Status::ready, {}, "not an image"});

    auto pictured = member(QStringLiteral("u-pic"), QStringLiteral("有图"), 0.2, 0.5);
    pictured.avatarMediaId = QStringLiteral("m-red");
    auto broken = member(QStringLiteral("u-broken"), QStringLiteral("坏图"), 0.4, 0.5);
    broken.avatarMediaId = QStringLiteral("m-broken");
    auto missing = member(QStringLiteral("u-missing"), QStringLiteral("没图"), 0.6, 0.5);
    missing.avatarMediaId = QStringLiteral("m-nowhere");
    // Both states are set on one avatar to show which border wins; the other own avatar, which is
    // not speaking, serves as the comparison.
    auto speakingSelf = member(QStringLiteral("u-self"), QStringLiteral("本人"), 0.8, 0.5);
    speakingSelf.isSelf = true;
    speakingSelf.isSpeaking = true;
    auto self = member(QStringLiteral("u-self2"), QStringLiteral("也是本人"), 0.8, 0.2);
    self.isSelf = true;

    SceneLayersHarness harness;
    auto game = harness.makeGame(share(smallIsland()), {IslandSceneLayerKind::character},
                                 {pictured, broken, missing, speakingSelf, self}, avatars);
    // This frame is taken before the scheduler's jobs run, so nothing waits for decoding.
    const QImage first = harness.show(*game);
    const auto mapper = game->coordinateMapper();
    // Offsets are in pixels from the member's mapped position, rounded to the nearest pixel for
    // sampling.
    const auto at = [&](const IslandSceneCharacter &c, QPointF offset) {
        return (mapper->sceneToWorld(c.position.x, c.position.y) + offset).toPoint();
    };
    // The first frame already shows a placeholder for every avatar without a decoded picture.
    for (const auto &c : {broken, missing}) {
        EXPECT_EQ(first.pixelColor(at(c, QPointF(-12, 2))).rgb(), CharacterLayer::fallbackColor(c.userId).rgb());
    }
    // Runs the queued work, after which the next frame can show the red picture. The broken and
    // the missing one must keep their placeholders through it.
    harness.scheduler.runAll();
    const QImage later = harness.frame(*game);
    EXPECT_EQ(later.pixelColor(at(pictured, QPointF(0, -8))).rgb(), QColor(Qt::red).rgb()) << "the decoded picture";
    EXPECT_EQ(later.pixelColor(at(broken, QPointF(-12, 2))).rgb(), CharacterLayer::fallbackColor(broken.userId).rgb());
    EXPECT_EQ(later.pixelColor(at(missing, QPointF(-12, 2))).rgb(), CharacterLayer::fallbackColor(missing.userId).rgb());

    // The border, on the left edge of the box: green for a speaking own avatar, not the palette's
    // warm light of the own one.
    const auto near = [](QColor a, QColor b) {
        // The channel differences are summed, up to 765 for black against white; a sum below 40
        // lets a border pixel blended with its surroundings still match.
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
    };
    const SceneColor warm = game->visualPalette().warmLight;
    const QColor warmLight(warm.red(), warm.green(), warm.blue());
    const auto borderNear = [&](const IslandSceneCharacter &c, QColor colour) {
        // Seven columns across the left edge are tried and one match is enough, so the test does
        // not depend on the border's exact column. It also makes the negative check strict: the
        // warm colour may appear in none of them.
        for (double dx = -21; dx <= -15; dx += 1) {
            if (near(later.pixelColor(at(c, QPointF(dx, -8))), colour)) return true;
        }
        return false;
    };
    EXPECT_TRUE(borderNear(speakingSelf, QColor::fromRgba(0xFF4FE29A)));
    EXPECT_FALSE(borderNear(speakingSelf, warmLight));
    EXPECT_TRUE(borderNear(self, warmLight));
}

TEST(CharacterLayerPainting, PlaceholderColourComesFromTheUserId)
{
    // FNV-1a over UTF-16 units: "" keeps the offset basis 2166136261, which is 1 mod 5.
    EXPECT_EQ(CharacterLayer::fallbackColor(QString()).rgba(), 0xFF7C91C9u);
    // The colour depends on the id alone, so a member's placeholder stays the same from one frame
    // to the next.
    EXPECT_EQ(CharacterLayer::fallbackColor(QStringLiteral("u-1")), CharacterLayer::fallbackColor(QStringLiteral("u-1")));
}

} // namespace
