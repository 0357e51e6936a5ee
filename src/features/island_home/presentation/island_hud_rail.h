#pragma once

// The island HUD's row or column of panel buttons.
//
// IslandHudButtonRail: one button per primary panel kind (the kind's icon with its short label
// under it, the title as tooltip unless the caption already says it) and, when there are
// overflow kinds, the more button whose menu offers "回到全岛", the voice-priority switch and the
// overflow kinds. A highlight slides under the button of the open panel (or under the more
// button when the open panel is an overflow kind). Vertical at the right edge on desktop (48 ×
// 56 per button), horizontal in the compact dock (equal shares). Captions give way at a text
// scale above 1.35. On the navigation glass; its shadow is the HUD backdrop's.
//
// IslandBuildModeNavigation: while build mode is on, in the rail's place: the add button (opens
// the build panel; "更换要放置的物件" while placing), the finish button and the more button.
//
//   auto *rail = new IslandHudButtonRail({.kinds = railKinds, .overflow = overflowKinds,
//                                         .axis = Qt::Vertical}, callbacks, hud);
//   rail->setSelected(IslandHudPanelKind::voiceRooms);

#include "features/island_home/domain/island_hud_layout_metrics.h"

#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class VantrelHudSurface;
class VantrelIconButton;
class VantrelSecondaryMenuButton;
struct VantrelSecondaryMenuItem;

struct IslandHudRailCallbacks {
    std::function<void(IslandHudPanelKind)> select;
    std::function<void()> resetView;
};

// The more menu's entries and choices, shared by the rail and the build navigation.
class IslandHudMoreMenu final {
public:
    IslandHudMoreMenu(QList<IslandHudPanelKind> overflow, IslandHudRailCallbacks callbacks);

    void setOverflow(QList<IslandHudPanelKind> overflow) { _overflow = std::move(overflow); }
    [[nodiscard]] const QList<IslandHudPanelKind> &overflow() const { return _overflow; }
    // On: "关闭语音优先"; an empty toggle leaves the entry out (a change is being saved).
    void setVoicePriority(bool on, std::function<void()> toggle);
    [[nodiscard]] QList<VantrelSecondaryMenuItem> items() const;
    void choose(const QVariant &value) const;
    [[nodiscard]] QStringList labels() const;

private:
    QList<IslandHudPanelKind> _overflow;
    IslandHudRailCallbacks _callbacks;
    bool _voicePriority = false;
    std::function<void()> _toggle;
};

// The sliding highlight under the selected rail button.
class IslandHudRailSelection final : public QWidget {
    Q_OBJECT

public:
    explicit IslandHudRailSelection(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class IslandHudButtonRail final : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        QList<IslandHudPanelKind> kinds;
        QList<IslandHudPanelKind> overflow;
        Qt::Orientation axis = Qt::Vertical;
        bool captions = true;
    };

    static constexpr int slideMs = 280;

    IslandHudButtonRail(Inputs inputs, IslandHudRailCallbacks callbacks, QWidget *parent = nullptr);
    ~IslandHudButtonRail() override;

    void setSelected(std::optional<IslandHudPanelKind> selected);
    void setAxis(Qt::Orientation axis);
    [[nodiscard]] Qt::Orientation axis() const { return _inputs.axis; }
    void setCaptions(bool shown);
    void setVoicePriority(bool on, std::function<void()> toggle);
    [[nodiscard]] int buttonCount() const;
    [[nodiscard]] VantrelIconButton *button(IslandHudPanelKind kind) const { return _buttons.value(kind); }
    [[nodiscard]] VantrelSecondaryMenuButton *moreButton() const { return _more; }
    [[nodiscard]] IslandHudRailSelection *highlight() const { return _highlight; }
    // The highlight's slot: the selected kind's index, the more button's, or none.
    [[nodiscard]] std::optional<int> slot() const { return _slot; }
    [[nodiscard]] const IslandHudMoreMenu &moreMenu() const { return _menu; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] QSizeF itemSize() const;
    void placeButtons();
    void placeHighlight();

    Inputs _inputs;
    IslandHudRailCallbacks _callbacks;
    IslandHudMoreMenu _menu;
    VantrelHudSurface *_surface = nullptr;
    QWidget *_inner = nullptr;
    IslandHudRailSelection *_highlight = nullptr;
    QList<VantrelIconButton *> _ordered;
    QHash<IslandHudPanelKind, VantrelIconButton *> _buttons;
    VantrelSecondaryMenuButton *_more = nullptr;
    std::optional<int> _slot;
    double _shownSlot = 0;
    QVariantAnimation _slide;
};

class IslandBuildModeNavigation final : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void()> add;
        std::function<void()> finish;
    };

    IslandBuildModeNavigation(QList<IslandHudPanelKind> overflow, IslandHudRailCallbacks rail, Callbacks callbacks,
                              Qt::Orientation axis, QWidget *parent = nullptr);

    void setAxis(Qt::Orientation axis);
    [[nodiscard]] Qt::Orientation axis() const { return _axis; }
    // The build panel is open; an asset is waiting to be placed; the open panel is an overflow kind.
    void setState(bool buildPanelSelected, bool placing, bool overflowSelected);
    void setVoicePriority(bool on, std::function<void()> toggle);
    [[nodiscard]] int buttonCount() const { return 3; }
    [[nodiscard]] VantrelIconButton *addButton() const { return _add; }
    [[nodiscard]] VantrelIconButton *finishButton() const { return _finish; }
    [[nodiscard]] VantrelSecondaryMenuButton *moreButton() const { return _more; }
    [[nodiscard]] const IslandHudMoreMenu &moreMenu() const { return _menu; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    IslandHudMoreMenu _menu;
    Callbacks _callbacks;
    Qt::Orientation _axis;
    bool _placing = false;
    bool _overflowSelected = false;
    VantrelHudSurface *_surface = nullptr;
    VantrelIconButton *_add = nullptr;
    VantrelIconButton *_finish = nullptr;
    VantrelSecondaryMenuButton *_more = nullptr;
};
