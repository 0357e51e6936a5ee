#pragma once

// CharacterLayer (priority 25): the members present on the island, above the objects: a ground
// shadow, a 36 px rounded avatar (the decoded picture, or a placeholder figure coloured from the
// user id), a border for speaking and for the user's own avatar, and a one-line name label with
// status words. While nobody moves the layer replays one recorded picture; while someone glides
// it paints directly, so that no picture is recorded per frame.

#include "features/island_scene_model/game/layers/scene_character_label_cache.h"
#include "features/island_scene_model/game/layers/scene_layer_factory.h"
#include "features/island_scene_model/game/layers/scene_layer_raster.h"
#include "features/island_scene_model/game/systems/island_scene_character_motion.h"
#include "features/island_scene_model/game/systems/scene_picture_cache.h"

#include <QHash>
#include <QRectF>
#include <QString>

#include <optional>

class CharacterLayer final : public IslandSceneLayer {
public:
    // Follows no clock: characters move through the character motion, which the game watches.
    [[nodiscard]] bool drawsAlikeAt(double) const override { return true; }
    static constexpr int maximumNameLength = 20;

    CharacterLayer(VantrelIslandGame &game, const IslandSceneLayerInputs &inputs);
    [[nodiscard]] bool drawsThroughRasters() const override { return true; }
    // Moving characters, or all of them without optional details, are drawn straight onto the canvas.
    [[nodiscard]] bool laysOnlyRasters() const override;

    // The label under an avatar: the bounded name and its status words.
    [[nodiscard]] static QString labelFor(const IslandSceneCharacter &character);
    // Trimmed; "岛民" when empty; more than 20 UTF-16 units are cut to 20 and "…".
    [[nodiscard]] static QString boundedName(const QString &name);
    // FNV-1a over the UTF-16 units of the user id picks one of five placeholder colours.
    [[nodiscard]] static QColor fallbackColor(const QString &userId);

    [[nodiscard]] const SceneCharacterLabelCache &labelCache() const { return _labels; }
    [[nodiscard]] const QHash<QString, QString> &labels() const { return _labelTexts; }
    [[nodiscard]] int pictureKey() const { return _pictureKey; }
    // Where the last painting put each person's name label, in the game's world, by user id.
    [[nodiscard]] const QHash<QString, QRectF> &labelPlaces() const { return _labelPlaces; }

protected:
    void render(QPainter &canvas) override;
    void onRemove() override;

private:
    struct Signature {
        int motionRevision = 0;
        int orderRevision = 0;
        int paletteRevision = 0;
        QSizeF canvasSize;
        const IslandSceneAvatarImageCache *avatars = nullptr;
        std::optional<int> avatarRevision;
        friend bool operator==(const Signature &, const Signature &) = default;
    };

    // Drawn path by path this frame rather than through the raster.
    [[nodiscard]] bool drawsStraight() const;
    void paintCharacter(QPainter &canvas, const IslandSceneCharacterMotionEntry &entry,
                        IslandSceneAvatarImageCache *avatars);
    // Every avatar back to front, then every name label over them, the labels of people who stand
    // close together moved apart so that none covers another.
    void paintCharacters(QPainter &canvas, const QList<IslandSceneCharacterMotionEntry> &entries,
                         IslandSceneAvatarImageCache *avatars);
    void paintFallback(QPainter &canvas, const QRectF &box, const QString &userId) const;
    void forgetPicture();

    IslandSceneCharacterMotionSystem &_motion;
    std::function<IslandSceneAvatarImageCache *()> _avatarImages;
    ScenePictureCache _cache;
    SceneLayerRaster _raster;
    SceneCharacterLabelCache _labels;
    QHash<QString, QString> _labelTexts;
    QHash<QString, QRectF> _labelPlaces;
    int _labelSyncRevision = -1;
    std::optional<Signature> _signature;
    int _pictureKey = 0;
};
