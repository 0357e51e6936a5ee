#pragma once

// The archipelago map ("/island-map"): the user's islands as painted miniatures on a chart that
// zooms and pans, with its panels; visiting an island flies into its miniature, captures it for
// the travel veil, gives the shared render surface up and begins the travel to it.

#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "features/island_map/controllers/island_map_controller.h"
#include "features/island_map/layout/island_map_layout.h"
#include "features/island_map/travel/island_travel_controller.h"
#include "shared/scene/scene_visual_palette.h"

#include <QPointer>
#include <QTransform>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AvatarImageController;
namespace async {
class Scheduler;
}
class IslandMapAccountHud;
class IslandMapCanvas;
class IslandMapDisplayListCache;
class IslandMapThumbnailAssets;
struct IslandMapThumbnails;
class QImage;
class QTimer;
class SceneWorldAssetSource;
class VantrelRouter;
class VantrelTransitionSwitcher;

// Paints a node's miniature into the picture the travel veil shows; the thumbnails are a snapshot
// that may be read from another thread.
using IslandMapTravelCapture = std::function<async::SharedFuture<QImage>(
    const IslandMapNode &node, const SceneVisualPalette &palette, const IslandMapThumbnails &thumbnails)>;

struct IslandMapPageDependencies {
    std::shared_ptr<IslandMapController> map;
    // The clock of the page's time limits; null: Qt's timers.
    std::shared_ptr<async::Scheduler> scheduler;
    // Null: painted on the global thread pool.
    IslandMapTravelCapture captureTravelVisual;
    std::shared_ptr<IslandTravelController> travel;
    // Loads the destination's scene ahead of the travel; failures are ignored.
    std::function<QCoro::Task<void>(const QString &)> prefetchDestination;
    // Whether no island scene holds the shared render surface, and its change notifications.
    std::function<bool()> renderSurfaceFree;
    std::function<async::Subscription(std::function<void()>)> listenRenderSurface;
    std::function<QString(const QString &)> roleLabel;
    // Where the island stands in the island view of a viewport: its centre and its width.
    std::function<std::pair<QPointF, double>(QSizeF)> islandMetrics;
    // The signed-in user's default island, the last focus fallback.
    std::optional<QString> defaultIslandId;
    // The packaged landmark thumbnails are read from here; none draws vector markers only.
    std::shared_ptr<const SceneWorldAssetSource> packagedAssets;
    VantrelRouter *router = nullptr;

    // The account panel: the signed-in person and where their account menu leads.
    std::optional<QString> userId;
    std::optional<QString> displayName;
    std::optional<QString> avatarMediaId;
    std::shared_ptr<AvatarImageController> avatars;
    // Opens the settings over `over` for the island; none disables the account button.
    std::function<void(QWidget *over, std::optional<QString> islandId)> openSettings;
    std::function<void()> openDiagnostics;
    std::function<void()> openOps; // only with operations access
    // Signs out; answers whether it succeeded. The entry is withheld while it runs.
    std::function<QCoro::Task<bool>()> signOut;
};

class IslandMapPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int entryAnimationMs = 420;
    static constexpr int approachMs = 900;
    static constexpr double minimumScale = 0.24;
    static constexpr double maximumScale = 4.8;
    // How long a visit waits for the frame that takes the canvas off the screen, and for the
    // picture of the destination.
    static constexpr int quiesceLimitMs = 1200;
    static constexpr int captureLimitMs = 700;

    IslandMapPage(std::optional<IslandMapEntryIntent> entryIntent, IslandMapPageDependencies dependencies,
                  QWidget *parent = nullptr);
    ~IslandMapPage() override;

    [[nodiscard]] const std::optional<IslandMapEntryIntent> &entryIntent() const { return _entryIntent; }
    [[nodiscard]] IslandMapCanvas *canvas() const;
    [[nodiscard]] QTransform transformation() const { return _transform; }
    [[nodiscard]] bool isBusy() const;
    [[nodiscard]] bool isSurfaceActive() const { return _surfaceActive; }
    [[nodiscard]] const std::shared_ptr<IslandMapDisplayListCache> &displayListCache() const { return _cache; }
    [[nodiscard]] const std::shared_ptr<IslandMapThumbnailAssets> &thumbnailAssets() const { return _assets; }

    // The page's operations (its panels, keys and canvas call them).
    void zoom(double factor);
    void pan(QPointF delta);
    void fit();
    void visitIsland(const QString &islandId);
    void leave();
    // The manual refresh of the map: a transient read failure is shown for a moment at the bottom.
    void refreshWithFeedback();

    [[nodiscard]] IslandMapAccountHud *accountHud() const;
    // The short message of a failed manual refresh, empty when none shows.
    [[nodiscard]] QString snackMessage() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void render();
    QWidget *buildReady();
    QWidget *buildMessage(IslandMapStatus status);
    void layoutReady();
    void refreshReadyInputs();
    void setTransformation(const QTransform &transform);
    [[nodiscard]] QTransform fitMatrix() const;
    [[nodiscard]] std::optional<QTransform> entrySourceMatrix() const;
    void prepareTransformForLayout();
    QCoro::Task<bool> animateTransformation(QTransform from, QTransform to, int durationMs, QEasingCurve curve);
    QCoro::Task<void> runVisit(QString islandId);
    QCoro::Task<bool> approachIsland(QString islandId);
    void updateSurface();
    void deactivateSurface();
    [[nodiscard]] async::SharedFuture<void> nextPaintedFrame();
    QCoro::Task<bool> quiesceMapPaintSurface();
    QCoro::Task<bool> detachMapForDeparture();
    void stopEntryAnimation();
    void leaveWithoutMap();
    QCoro::Task<void> signOut();
    void showSnack(const QString &message);
    void reconcileTravelBeforeMapExit();
    [[nodiscard]] std::optional<QString> focusIslandId() const;
    [[nodiscard]] const IslandMapNode *node(const QString &islandId) const;
    [[nodiscard]] IslandMapThumbnailDimensionsLookup thumbnailDimensions() const;

    std::optional<IslandMapEntryIntent> _entryIntent;
    IslandMapPageDependencies _dependencies;
    SceneVisualPalette _palette;
    IslandMapLayoutCache _layoutCache;
    std::shared_ptr<IslandMapDisplayListCache> _cache;
    std::shared_ptr<IslandMapThumbnailAssets> _assets;
    std::shared_ptr<const IslandMap> _map;
    std::shared_ptr<const IslandMapLayout> _layout;
    QTransform _transform;
    QVariantAnimation _animation;
    std::function<void(bool)> _animationEnded;
    std::optional<QSizeF> _lastViewport;
    std::optional<QSizeF> _lastCanvas;
    VantrelTransitionSwitcher *_switcher = nullptr;
    QPointer<QWidget> _ready;
    QPointer<IslandMapCanvas> _canvas;
    QPointer<QWidget> _placeholder;
    QPointer<QWidget> _hud;
    QPointer<IslandMapAccountHud> _accountHud;
    QPointer<QWidget> _snack;
    QTimer *_snackTimer = nullptr;
    bool _signingOut = false;
    std::optional<IslandMapStatus> _shownStatus;
    std::shared_ptr<IslandTravelVisual> _visual;
    async::Subscription _surfaceListener;
    bool _routeActive = true;
    bool _surfaceActive = false;
    // No canvas of this page is on the screen any more (nothing painted it since it left).
    bool _surfaceQuiesced = true;
    quint64 _quiesceGeneration = 0;
    std::vector<async::SharedPromise<void>> _paintWaiters;
    std::shared_ptr<async::Scheduler> _scheduler;
    bool _detaching = false;
    bool _departing = false;
    bool _visiting = false;
    bool _disposed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
