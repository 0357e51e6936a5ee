#pragma once

// IslandHudPanelMotion: the HUD's side panel on its glass surface, with its motion. The panel
// arrives in 200 ms (fading in, sliding 14 px from the right, or 12 px up in compact, growing from
// 97 %) with a sweep of light across its top; it leaves in 160 ms and then calls `onDismissed`
// once, after the frame. A new kind or target swaps the content inside the same frame: the old
// content stays for one frame, then the new one fades in from 70 % and 8 px lower over 280 ms.
// Under reduced motion nothing moves and `onDismissed` follows after the next frame.
//
//   auto *motion = new IslandHudPanelMotion(scheduler, hud);
//   motion->setInputs({.dismissed = false, .onDismissed = close, .child = frame, .identity = {kind, target}});

#include "base/async/scheduler.h"
#include "features/island_home/domain/island_hud_layout_metrics.h"
#include "features/island_home/presentation/island_hud_tween.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ScaleOpacityEffect;
class VantrelHudSurface;

class IslandHudPanelMotion final : public QWidget {
    Q_OBJECT

public:
    struct Identity {
        IslandHudPanelKind kind = IslandHudPanelKind::status;
        std::optional<QString> targetObjectId;
        friend bool operator==(const Identity &, const Identity &) = default;
    };
    struct Inputs {
        bool dismissed = false;
        std::function<void()> onDismissed;
        QWidget *child = nullptr; // owned by the motion from here on
        Identity identity;
    };

    static constexpr int enterMs = 200;
    static constexpr int exitMs = 160;
    static constexpr int swapMs = 280;

    IslandHudPanelMotion(std::shared_ptr<async::Scheduler> scheduler, QWidget *parent = nullptr);
    ~IslandHudPanelMotion() override;

    void setInputs(Inputs inputs);
    void setCompact(bool compact);

    [[nodiscard]] QWidget *shown() const { return _shown; }
    [[nodiscard]] const Identity &identity() const { return _identity; }
    [[nodiscard]] bool replacementPending() const { return _replacementPending; }
    [[nodiscard]] double shellValue() const { return _shell.value(); }
    [[nodiscard]] double contentValue() const { return _content.value(); }
    [[nodiscard]] bool isDismissed() const { return _inputs.dismissed; }
    // The arrival light's progress: 1 (nothing drawn) at rest, when reduced or dismissed.
    [[nodiscard]] double lightProgress() const;
    [[nodiscard]] VantrelHudSurface *surface() const { return _surface; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void snap();
    void showChild(QWidget *child, const Identity &identity);
    void replaceWithLatest();
    void notifyDismissed();
    void applyShell();
    void applyContent();
    void layoutContent();

    std::shared_ptr<async::Scheduler> _scheduler;
    Inputs _inputs;
    IslandHudTween _shell;
    IslandHudTween _content;
    QPointer<QWidget> _shown;
    QPointer<QWidget> _latest; // the newest child while a swap waits for its frame
    Identity _identity;
    bool _initialised = false;
    bool _reducedMotion = false;
    bool _replacementPending = false;
    bool _dismissalNotified = false;
    bool _compact = false;
    quint64 _dismissalGeneration = 0;
    async::ScopedTimer _replacement;
    async::ScopedTimer _dismissal;
    VantrelHudSurface *_surface = nullptr;
    QWidget *_holder = nullptr;
    QWidget *_light = nullptr;
    ScaleOpacityEffect *_shellEffect = nullptr;
    QPointer<QGraphicsOpacityEffect> _contentEffect;
};
