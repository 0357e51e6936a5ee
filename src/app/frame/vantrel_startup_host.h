#pragma once

#include "design/motion/reduced_motion_source.h"

#include "base/async/pool_value.h"
#include "base/async/scheduler.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class IslandEntryFrameScope;
class QGraphicsOpacityEffect;
class QVariantAnimation;
class QWindow;

// What the startup host reads on every refresh. The application binds these to the router, the
// session controller, the scene-mutation session epoch, the client-update controller and the
// platform's reduced-motion setting, and calls refresh() whenever one of them notifies.
struct VantrelStartupHostSources {
    std::function<QString()> currentPath;                   // "/" when empty
    std::function<std::optional<QString>()> signedInUserId; // none when nobody is signed in
    std::function<qint64()> sessionEpoch;
    std::function<bool()> updateAllowsEntry;                // phase allowed or recommended
    std::function<bool()> reducedMotion;
    // Builds the cover (the startup resolver page).
    std::function<QWidget *(QWidget *parent)> coverFactory;
};

// Covers the routed content at launch, and again after every change of the signed-in principal,
// until the island at the current route reports its first frame for the same user and session
// epoch; then the cover fades out in 420 ms (at once under reduced motion, or when the island page
// reports that it cannot show a scene). Any page other than "/", a sign-in page or an island ends
// the cover for the journey. While the cover blocks, the routed content gets no input or focus.
class VantrelStartupHost final : public QWidget {
    Q_OBJECT
public:
    static constexpr async::Millis fadeDuration{420};

    VantrelStartupHost(QWidget *routed, VantrelStartupHostSources sources, async::Scheduler &scheduler,
                       QWidget *parent = nullptr);
    ~VantrelStartupHost() override;

    [[nodiscard]] IslandEntryFrameScope &entryFrameScope() const { return *_scope; }

    // The journey's state, for the page builder and tests.
    [[nodiscard]] bool isCoverShown() const { return _coverShown; }
    [[nodiscard]] bool isReleased() const { return _released; }
    [[nodiscard]] bool isFading() const { return _fading; }
    [[nodiscard]] bool isBlocking() const { return _coverShown && !_fading; }
    [[nodiscard]] bool tickersEnabled() const { return !(_coverShown && currentPath() == QLatin1String("/")); }
    [[nodiscard]] quint64 generation() const { return _generation; }
    [[nodiscard]] QWidget *cover() const { return _cover; }

    // Re-reads every source and applies the journey rules.
    void refresh();
    // A new router: the journey starts over.
    void resetJourney();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] QString currentPath() const;
    [[nodiscard]] std::optional<QString> islandAtCurrentRoute() const;
    // The cover is up over "/" or an island whose first frame has not been reported yet.
    [[nodiscard]] bool waitsForFirstFrame() const;
    [[nodiscard]] bool matches(const QString &userId, const QString &islandId, quint64 generation) const;
    void onPainted(const QString &userId, const QString &islandId, quint64 generation, bool unavailable);
    void startFade();
    void apply();
    // Begins making the canvas of the still the cover fades as, for the cover's present size.
    void prepareStillCanvas();
    // Copies the cover as the window shows it into `canvas`, when the window's pixels are known
    // to be the cover's at its present size; false where the still must be drawn.
    [[nodiscard]] bool copyShownCover(QImage &canvas) const;
    void watchWindow();

    QWidget *_routed;
    QWidget *_routedLayer;
    VantrelStartupHostSources _sources;
    async::Scheduler &_scheduler;
    IslandEntryFrameScope *_scope;
    QPointer<QWidget> _cover;
    quint64 _coverGeneration = 0;
    QGraphicsOpacityEffect *_coverOpacity = nullptr;
    // The window whose paints are watched, and whether it has painted the cover whole at its
    // present size since the cover was shown.
    QPointer<QWidget> _watchedWindow;
    QPointer<QWindow> _watchedHandle;
    bool _coverPainted = false;
    async::PoolMakingFor<QSize, QImage> _stillCanvas; // keyed by the size in device pixels
    QVariantAnimation *_fadeAnimation = nullptr;
    async::ScopedTimer _fadeTimer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

    bool _released = false;
    bool _fading = false;
    // Attached to the routed layer while the opaque cover is up (see apply).
    std::shared_ptr<const ReducedMotionSource> _stillUnderCover = std::make_shared<FixedReducedMotionSource>(true);
    bool _coverShown = false;
    std::optional<QString> _journeyUser;
    std::optional<qint64> _journeyEpoch;
    std::optional<QString> _targetIsland;
    quint64 _generation = 0;
    std::optional<quint64> _paintedGeneration;
};
