#pragma once

// What the contextual action card says about a selected object, and where the card goes: below
// the object if it fits, else above, right or left, always inside the canvas and clear of the
// HUD's rectangles where any candidate allows it.

#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

enum class SceneContextualActionIcon { homeWork, park, chair, voiceOver };

struct SceneContextualActionPresentation final {
    QString title;
    QString subtitle;
    QString actionLabel;
    SceneContextualActionIcon icon = SceneContextualActionIcon::homeWork;
    bool actionEnabled = true;

    // The subtitle only when it says something beyond the title.
    [[nodiscard]] bool showsSubtitle() const { return subtitle.trimmed() != title.trimmed(); }
    friend bool operator==(const SceneContextualActionPresentation &, const SceneContextualActionPresentation &) = default;
};

class SceneContextualActionPresentationResolver final {
public:
    // connecting / inCall describe the selected voice room. None when the object is gone.
    [[nodiscard]] static std::optional<SceneContextualActionPresentation>
    resolve(const SceneInteractionIntent &intent, bool connecting, bool inCall, const IslandSceneViewModel &model);
    [[nodiscard]] static QString panelName(SceneInteractionPanel panel);
};

struct SceneContextualActionLayout final {
    static constexpr double defaultMaxWidth = 320;
    static constexpr double edgeMargin = 16;
    static constexpr double gap = 8;

    double topInset = 0;
    double bottomInset = 0;
    double maxWidth = defaultMaxWidth;
    QList<QRectF> obstacles;

    [[nodiscard]] double cardWidth(double availableWidth) const;
    [[nodiscard]] double maxCardHeight(double availableHeight) const;
    // Top-left corner of a card of the given size next to the target, on a canvas of the given size.
    [[nodiscard]] QPointF position(const QSizeF &canvas, const QSizeF &card, const QRectF &target) const;
};
