#pragma once

// The zoomable chart of the archipelago map: one background picture (sea, lines, every island
// not highlighted) replayed from the display-list cache, and over it one button per island with
// its name chip, badges and tooltip, which paints its own miniature while highlighted. The user
// pans by dragging and zooms with the wheel or a pinch, within 0.24 to 4.8 times and a margin of
// 240 px around the chart.

#include "features/island_map/domain/island_map.h"
#include "features/island_map/layout/island_map_layout.h"
#include "features/island_map/painting/island_map_painters.h"
#include "shared/scene/scene_visual_palette.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTransform>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class IslandMapDisplayListCache;
class IslandMapNodeButton;
class IslandMapThumbnailAssets;
class QTouchEvent;

class IslandMapCanvas final : public QWidget {
    Q_OBJECT
public:
    static constexpr double minimumScale = 0.24;
    static constexpr double maximumScale = 4.8;
    static constexpr double boundaryMargin = 240;

    struct Inputs {
        std::shared_ptr<const IslandMap> map;
        std::shared_ptr<const IslandMapLayout> layout;
        SceneVisualPalette palette;
        std::shared_ptr<IslandMapDisplayListCache> cache;
        // The landmark pictures; the canvas asks for every object's and redraws as they arrive.
        std::shared_ptr<IslandMapThumbnailAssets> assets;
        bool locked = false;
        std::function<void(const QString &)> visit;
        std::function<void(QPointF)> focusNode; // the node box centre, on keyboard focus
        std::function<QString(const QString &)> roleLabel; // "OWNER" -> its Chinese label
    };

    explicit IslandMapCanvas(Inputs inputs, QWidget *parent = nullptr);
    ~IslandMapCanvas() override;

    void setInputs(Inputs inputs);
    [[nodiscard]] const Inputs &inputs() const { return _inputs; }
    [[nodiscard]] QTransform transform() const { return _transform; }
    // Sets the view transform as it is (the page keeps it within the limits it wants).
    void setTransform(const QTransform &transform);
    // The transform kept within the scale limits and the boundary margin.
    [[nodiscard]] QTransform bounded(const QTransform &transform) const;
    [[nodiscard]] const QSet<QString> &liveIslandIds() const { return _live; }
    [[nodiscard]] IslandMapNodeButton *button(const QString &islandId) const;
    [[nodiscard]] int backgroundPaints() const { return _backgroundPaints; }
    // What the painters read of the landmark pictures as they are now.
    [[nodiscard]] IslandMapThumbnails thumbnails() const;

signals:
    void transformChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool touch(QTouchEvent *event);
    void rebuildButtons();
    void loadAssets();
    void assetsChanged();
    void placeButtons();
    void setNodeLive(const QString &islandId, bool live);
    void zoomAround(QPointF point, double factor);
    [[nodiscard]] IslandMapBackgroundInputs backgroundInputs() const;
    [[nodiscard]] QVariantList drawingInputs() const;

    Inputs _inputs;
    QTransform _transform;
    QSet<QString> _live;
    QHash<QString, QPointer<IslandMapNodeButton>> _buttons;
    std::optional<QRectF> _recordedRect;
    QSizeF _recordedSize;
    std::optional<QPointF> _dragFrom;
    QHash<int, QPointF> _touches;
    std::optional<QPointF> _tap;
    QTransform _dragTransform;
    int _backgroundPaints = 0;
    QMetaObject::Connection _assetsConnection;
    bool _assetRebuildScheduled = false;
};

// One island's button on the chart.
class IslandMapNodeButton final : public QAbstractButton {
    Q_OBJECT
public:
    IslandMapNodeButton(const IslandMapNode &node, int order, QWidget *parent = nullptr);

    void setNode(const IslandMapNode &node) { _node = node; updateDescription(); update(); }
    void setPalette(const SceneVisualPalette &palette) { _palette = palette; }
    void setThumbnails(IslandMapThumbnails thumbnails) { _thumbnails = std::move(thumbnails); }
    void setRoleLabel(std::function<QString(const QString &)> roleLabel) { _roleLabel = std::move(roleLabel); updateDescription(); }
    void setInteractive(bool interactive);
    void setViewScale(double scale) { _viewScale = scale; update(); }
    [[nodiscard]] const IslandMapNode &node() const { return _node; }
    [[nodiscard]] bool isLive() const { return _focused || _hovered || _settling; }
    [[nodiscard]] double highlightScale() const { return _scale.currentValue().toDouble(); }
    [[nodiscard]] QString description() const;

    std::function<void()> onVisit;
    std::function<void()> onFocusWithoutPress;
    std::function<void(bool)> onLiveChanged;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updateHighlight(const std::function<void()> &change);
    void updateDescription();

    IslandMapNode _node;
    SceneVisualPalette _palette;
    IslandMapThumbnails _thumbnails;
    std::function<QString(const QString &)> _roleLabel;
    bool _interactive = true;
    bool _focused = false;
    bool _hovered = false;
    bool _settling = false;
    double _viewScale = 1;
    QVariantAnimation _scale;
};

// The unread count as the badge shows it: "99+" above 99.
[[nodiscard]] QString islandMapBadgeCount(int count);
