/*
 * Draws each islander's shadow, avatar, border and name label, either straight onto the canvas or
 * through one recorded picture. A render first refreshes the label texts if the motion data was
 * synced, then draws directly while anyone moves or optional details are off. Otherwise it
 * compares a signature of what the drawing depends on and records again only when that changed.
 * Both ways share paintCharacters, which also notes where each label ended up.
 */
#include "features/island_scene_model/game/layers/character_layer.h"

#include "features/island_scene_model/game/layers/scene_layer_paint.h"
#include "features/island_scene_model/game/systems/island_scene_avatar_image_cache.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene_model/render/scene_label_stacking.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace {

constexpr double avatarSize = 36;
constexpr double avatarRadius = 12;

const QColor groundShadow = QColor::fromRgba(0x33000000);
const QColor speakingBorder = QColor::fromRgba(0xFF4FE29A);
const QColor plainBorder = QColor::fromRgba(0xE6FFFFFF);
const QColor placeholderHead = QColor::fromRgba(0xFFFFD7B5);

// Finds the centred part of the image that fills the box without distortion, using the larger of
// the two scales. A 200 by 100 image in a 36 by 36 box gives scale 0.36, so the 100 by 100 square
// starting at (50, 0) is shown. The image must not be empty, since its sides are divisors.
QRectF coverSource(const QSizeF &image, const QSizeF &box)
{
    const double scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    return QRectF(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
}

} // namespace

CharacterLayer::CharacterLayer(VantrelIslandGame &game, const IslandSceneLayerInputs &inputs)
    : IslandSceneLayer(game, IslandSceneLayerKind::character)
    , _motion(inputs.characterMotion ? *inputs.characterMotion : game.characterMotion())
    , _avatarImages(inputs.avatarImages)
    , _cache(inputs.pictures ? *inputs.pictures : game.pictureRegistry(), true)
    , _raster(inputs.pictures ? inputs.pictures : &game.pictureRegistry(), &game.blits())
{
}

QString CharacterLayer::boundedName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("岛民");
    }
    if (trimmed.size() > maximumNameLength) {
        return trimmed.left(maximumNameLength) + u'…';
    }
    return trimmed;
}

// Puts the name first and then the states in a fixed order: self, offline, voice room, muted. A
// muted user viewing their own character as Ana reads "Ana · 本人 · 静音". An unset mute state counts
// as not muted.
QString CharacterLayer::labelFor(const IslandSceneCharacter &character)
{
    QStringList words;
    if (character.isSelf) words.append(QStringLiteral("本人"));
    if (!character.isOnline) words.append(QStringLiteral("离线"));
    if (character.voiceRoomName) words.append(*character.voiceRoomName);
    if (character.isMuted.value_or(false)) words.append(QStringLiteral("静音"));
    const QString name = boundedName(character.displayName);
    return words.isEmpty() ? name : name + QStringLiteral(" · ") + words.join(QStringLiteral(" · "));
}

// An FNV-1a hash over the UTF-16 units picks the colour, so a user keeps the same one without it
// being stored. The unsigned overflow is part of the hash, and changing the order or number of
// colours recolours users.
QColor CharacterLayer::fallbackColor(const QString &userId)
{
    static constexpr std::array<QRgb, 5> colours{0xFF6FB7A8, 0xFF7C91C9, 0xFFD19A72, 0xFFB080B8, 0xFF7EAF69};
    std::uint32_t h = 2166136261u;
    for (const QChar unit : userId) {
        h = (h ^ unit.unicode()) * 16777619u;
    }
    return QColor::fromRgba(colours[h % 5]);
}

void CharacterLayer::forgetPicture()
{
    _cache.clear();
    _raster.clear();
    // Without a signature the next recorded frame always takes a new picture key.
    _signature.reset();
}

bool CharacterLayer::drawsStraight() const
{
    // While someone moves, a picture would be outdated by the next frame, so recording it would
    // only cost time.
    return _motion.isMoving() || !game().pictureRegistry().optionalDetailsEnabled();
}

// An empty scene counts as raster-only because render then paints nothing directly.
bool CharacterLayer::laysOnlyRasters() const { return _motion.sortedEntries().isEmpty() || !drawsStraight(); }

void CharacterLayer::render(QPainter &canvas)
{
    const QList<IslandSceneCharacterMotionEntry> &entries = _motion.sortedEntries();
    // With nobody present, the label places and texts are emptied as well, so nobody who left
    // keeps an entry.
    if (entries.isEmpty()) {
        forgetPicture();
        _labelPlaces.clear();
        _labels.retainLabels({});
        _labelTexts.clear();
        _labelSyncRevision = _motion.syncRevision();
        return;
    }
    // Label texts are rebuilt once per sync, not per frame. The set holds each text once, even if
    // two people share it, and tells the label store which ones are still needed.
    if (_labelSyncRevision != _motion.syncRevision()) {
        _labelTexts.clear();
        QSet<QString> texts;
        for (const IslandSceneCharacterMotionEntry &entry : entries) {
            const QString label = labelFor(entry.character);
            _labelTexts.insert(entry.character.userId, label);
            texts.insert(label);
        }
        _labels.retainLabels(texts);
        _labelSyncRevision = _motion.syncRevision();
    }
    IslandSceneAvatarImageCache *avatars = _avatarImages ? _avatarImages() : nullptr;
    VantrelIslandGame &g = game();
    if (drawsStraight()) {
        forgetPicture();
        canvas.setRenderHint(QPainter::Antialiasing);
        paintCharacters(canvas, entries, avatars);
        return;
    }
    // Whatever changes the picture must be in here. The avatar cache counts by address and
    // revision, so a new revision leads to a new recording even when nobody moved.
    const Signature signature{_motion.revision(), _motion.orderRevision(), g.visualPaletteRevision(),
                              g.sceneCanvasSize(), avatars,
                              avatars ? std::optional(avatars->revision()) : std::nullopt};
    if (signature != _signature) {
        _signature = signature;
        // The signature is compared field by field and the cache gets a simple counter, so two
        // different signatures cannot collide on one key.
        ++_pictureKey;
    }
    _raster.paint(canvas, _cache.resolve(std::uint64_t(_pictureKey), [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        paintCharacters(p, entries, avatars);
    }));
}

void CharacterLayer::paintCharacters(QPainter &canvas, const QList<IslandSceneCharacterMotionEntry> &entries,
                                     IslandSceneAvatarImageCache *avatars)
{
    QList<SceneCharacterLabelPainterPtr> labels;
    QList<QRectF> wanted;
    labels.reserve(entries.size());
    wanted.reserve(entries.size());
    // Avatars are painted in this first pass and labels only after it, so no avatar covers a name.
    for (const IslandSceneCharacterMotionEntry &entry : entries) {
        paintCharacter(canvas, entry, avatars);
        const QPointF p = game().coordinateMapper()->sceneToWorld(entry.displayed.x, entry.displayed.y);
        auto label = _labels.forLabel(_labelTexts.value(entry.character.userId, labelFor(entry.character)));
        // The label is centred under the person. The avatar box ends 10 px below the ground point,
        // so starting at 14 leaves a gap of 4 px before any stacking.
        wanted.append(QRectF(p.x() - label->width() / 2, p.y() + 14, label->width(), label->height()));
        labels.append(std::move(label));
    }
    // Back to front: a farther person's label keeps its place under the avatar, a nearer one's
    // that would meet it goes below it.
    const QList<QRectF> shown = stackSceneLabels(wanted, SceneLabelStacking::downward);
    _labelPlaces.clear();
    for (qsizetype i = 0; i < labels.size(); ++i) {
        // The stacked rectangles are matched by index, so labels, wanted and entries must keep the
        // same order.
        labels[i]->paint(canvas, shown[i].topLeft());
        _labelPlaces.insert(entries[i].character.userId, shown[i]);
    }
}

void CharacterLayer::paintCharacter(QPainter &canvas, const IslandSceneCharacterMotionEntry &entry,
                                    IslandSceneAvatarImageCache *avatars)
{
    const IslandSceneCharacter &character = entry.character;
    const QPointF p = game().coordinateMapper()->sceneToWorld(entry.displayed.x, entry.displayed.y);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(groundShadow);
    canvas.drawEllipse(QRectF(p.x() - 15, p.y() + 8 - 5, 30, 10));

    // The box is centred 8 px above the ground point and spans from 26 px above it to 10 px below,
    // overlapping the shadow so that the person seems to stand on it.
    const QRectF box(p.x() - avatarSize / 2, p.y() - 8 - avatarSize / 2, avatarSize, avatarSize);
    QPainterPath rounded;
    rounded.addRoundedRect(box, avatarRadius, avatarRadius);
    const std::optional<QImage> image = avatars ? avatars->imageFor(character.avatarMediaId) : std::nullopt;
    if (image && !image->isNull()) {
        // The clip must end before the border is drawn; otherwise the outer half of the border
        // stroke would be cut off.
        canvas.save();
        canvas.setClipPath(rounded);
        canvas.setRenderHint(QPainter::SmoothPixmapTransform);
        canvas.drawImage(box, *image, coverSource(image->deviceIndependentSize(), box.size()));
        canvas.restore();
    } else {
        paintFallback(canvas, box, character.userId);
    }
    // Speaking takes precedence over being oneself: a speaking user gets the green 3 px border on
    // their own avatar too, and the warm 2 px one otherwise.
    QPen border(character.isSpeaking ? speakingBorder
                : character.isSelf   ? scene_paint::toQColor(game().visualPalette().warmLight)
                                     : plainBorder,
                character.isSpeaking ? 3.0 : 2.0);
    canvas.setPen(border);
    canvas.setBrush(Qt::NoBrush);
    canvas.drawPath(rounded);
}

void CharacterLayer::paintFallback(QPainter &canvas, const QRectF &box, const QString &userId) const
{
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(fallbackColor(userId));
    canvas.drawRoundedRect(box, avatarRadius, avatarRadius);
    canvas.setBrush(placeholderHead);
    canvas.drawEllipse(QPointF(box.center().x(), box.top() + 11), 6, 6);
}

void CharacterLayer::onRemove()
{
    forgetPicture();
    _labels.dispose();
    _labelTexts.clear();
    // Resets the revision along with the texts, so that a later render sees a difference and
    // builds the labels again.
    _labelSyncRevision = -1;
}
