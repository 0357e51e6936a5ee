// What the map page lays over its chart: the canvas's inputs (locked while a visit or a
// departure runs) and the panels, the identity with a refresh failure at the top left, the account
// panel and the view controls, and in a wide window the legend.

#include "features/island_map/presentation/island_map_page.h"

#include "design/theme/vantrel_text_scale.h"
#include "features/island_map/presentation/island_map_canvas.h"
#include "features/island_map/presentation/island_map_huds.h"

#include <QRegion>

#include <algorithm>

// Pushes the page's current state into the canvas and rebuilds the panels above it. The canvas
// keeps its widget and receives a fresh set of inputs, while the panel layer is thrown away and
// built anew, so button states, sizes and the compact or wide arrangement come from one reading of
// the state. While the page is busy the canvas is locked and no panels are rebuilt. Positions are
// computed once from the size of `_ready`, so a change of size, map or refresh state shows in the
// panels only after another call.
void IslandMapPage::refreshReadyInputs()
{
    if (!_ready || !_map) {
        return;
    }
    const bool busy = isBusy();
    if (_canvas) {
        // The callbacks are stored in other widgets, so each holds a guarded pointer and does
        // nothing once the page is gone.
        QPointer<IslandMapPage> self(this);
        _canvas->setInputs({.map = _map,
                            .layout = _layout,
                            .palette = _palette,
                            .cache = _cache,
                            .assets = _assets,
                            .locked = busy,
                            .visit = [self](const QString &id) {
                                if (self) {
                                    self->visitIsland(id);
                                }
                            },
                            .focusNode = [self](QPointF centre) {
                                // Checked again at call time, because the `locked` value above is
                                // only a snapshot from when the inputs were set.
                                if (!self || self->_visiting || self->_departing || !self->_ready) {
                                    return;
                                }
                                const double s = islandMapMatrixScale(self->_transform);
                                const QSizeF v = self->_ready->size();
                                // Keeps the scale and moves the node's centre to the middle of the
                                // viewport. At scale 2 in a 1000 x 600 viewport, a centre of (300,
                                // 100) gives the offset (-100, 100), and 300 * 2 - 100 = 500 is
                                // half the width.
                                self->setTransformation(QTransform(s, 0, 0, s, v.width() / 2 - centre.x() * s,
                                                                   v.height() / 2 - centre.y() * s));
                            },
                            .roleLabel = _dependencies.roleLabel});
    }
    // Deletion is deferred because a click on one of these very panels can lead here. This comes
    // before the busy check, so a busy page loses its panels.
    if (_hud) {
        _hud->deleteLater();
        _hud = nullptr;
    }
    if (busy) {
        return;
    }
    // The panels: identity (and a refresh failure) at the top left, the account panel at the top
    // right, the view controls and the legend.
    auto *hud = new QWidget(_ready);
    hud->setObjectName(QStringLiteral("island-map-visible-hud"));
    hud->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    hud->setGeometry(0, 0, 0, 0);
    const QSize viewport = _ready->size();
    const double textScale = VantrelTextScale::of(this);
    // Larger text needs more room: a 1000 px viewport at text scale 1.5 counts as about 667 and is
    // compact, at 1.25 it counts as 800 and is wide.
    const bool compact = viewport.width() < 900 || viewport.width() / textScale < 700;
    QPointer<IslandMapPage> self(this);
    const IslandMapState &state = _dependencies.map->state();
    const bool refreshing = state.refreshing;
    const auto fit = [self] {
        if (self) {
            self->fit();
        }
    };
    const auto refresh = [self] {
        if (self) {
            self->refreshWithFeedback();
        }
    };

    IslandMapAccountHud::Options account{.settings = {},
                                         .showMapTools = !compact,
                                         .refreshing = refreshing,
                                         .refresh = refresh,
                                         .showAll = fit,
                                         .diagnostics = _dependencies.openDiagnostics,
                                         .operations = _dependencies.openOps,
                                         .signOut = {},
                                         .userId = _dependencies.userId,
                                         .displayName = _dependencies.displayName,
                                         .avatarMediaId = _dependencies.avatarMediaId,
                                         .islandId = focusIslandId(),
                                         .avatars = _dependencies.avatars};
    // The focus island is looked up when the button is pressed, whereas `islandId` above is fixed
    // at build time.
    if (_dependencies.openSettings) {
        account.settings = [self] {
            if (self && self->_dependencies.openSettings) {
                self->_dependencies.openSettings(self->window(), self->focusIslandId());
            }
        };
    }
    if (_dependencies.signOut && !_signingOut) {
        account.signOut = [self] {
            if (self) {
                self->signOut();
            }
        };
    }
    auto *actions = new QWidget(hud);
    actions->setObjectName(QStringLiteral("island-map-hud-actions"));
    auto *accountHud = new IslandMapAccountHud(std::move(account), actions);
    const QSize accountSize = accountHud->sizeHint().expandedTo(accountHud->minimumSize());
    accountHud->setGeometry(0, 0, accountSize.width(), 64);
    actions->setGeometry(viewport.width() - accountSize.width() - 16, 16, accountSize.width(), 64);
    _accountHud = accountHud;

    auto *identity = new IslandMapIdentityHud(*_map, [self] {
        if (self) {
            self->leave();
        }
    }, textScale, hud);
    identity->setObjectName(QStringLiteral("island-map-hud-identity"));
    // Takes what the account panel leaves after two 16 px margins and an 8 px gap, between 0 and
    // 360: a 600 px viewport with a 300 px account panel leaves 260.
    const int identityWidth = std::max(0, std::min(360, viewport.width() - 32 - 8 - accountSize.width()));
    identity->setGeometry(16, 16, identityWidth, 64);
    // Only a lasting failure gets a notice here; a transient one is left out of the panels.
    const bool transient = state.refreshFailure && state.refreshFailure->isTransientReadFailure();
    if (state.refreshFailure && !transient) {
        auto *notice = new IslandMapRefreshNotice(state.refreshFailure->message(), hud);
        // `heightForWidth` is negative for a widget whose height doesn't depend on its width,
        // hence the fallback to the size hint.
        const int height = notice->heightForWidth(identityWidth) > 0 ? notice->heightForWidth(identityWidth)
                                                                     : notice->sizeHint().height();
        notice->setGeometry(16, 16 + 64 + 8, identityWidth, height);
    }
    // The two factors nearly cancel (0.82 * 1.22 = 1.0004), so zooming in and out again returns
    // almost to the same scale. During a refresh the refresh action is empty.
    IslandMapViewControls::Actions controlsActions{.zoomOut = [self] { if (self) self->zoom(0.82); },
                                                   .zoomIn = [self] { if (self) self->zoom(1.22); },
                                                   .showAll = fit,
                                                   .refresh = refreshing ? std::function<void()>() : refresh};
    if (compact) {
        auto *controls = new IslandMapViewControls(false, controlsActions, hud);
        // At least 320 px wide, unless the viewport is too narrow: 300 px leaves 268 between the
        // margins.
        const int width = std::min(viewport.width() - 32, std::max(controls->sizeHint().width(), 320));
        const int height = std::max(64, controls->sizeHint().height());
        controls->setGeometry((viewport.width() - width) / 2, viewport.height() - height - 16, width, height);
    } else {
        auto *controls = new IslandMapViewControls(true, controlsActions, hud);
        const QSize hint = controls->sizeHint();
        controls->setGeometry(viewport.width() - hint.width() - 16, 16 + 64 + 8, hint.width(), hint.height());
        auto *legend = new IslandMapLegend(false, hud);
        const QSize legendHint = legend->sizeHint();
        legend->setGeometry(16, viewport.height() - legendHint.height() - 16, legendHint.width(), legendHint.height());
    }
    // The lane covers the panels only, so the chart keeps the pointer elsewhere.
    hud->setGeometry(_ready->rect());
    hud->setMask(QRegion());
    QRegion mask;
    // Direct children only, since their geometry is in the layer's own coordinates; deeper widgets
    // are placed relative to their panel. A mask also clips painting, so a panel that later
    // outgrows its geometry is cut off until the next rebuild.
    for (QWidget *child : hud->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        mask += child->geometry();
    }
    hud->setMask(mask);
    // A child added to an already visible parent stays hidden until shown. Raising puts the layer
    // above the canvas and any old panels still awaiting deletion.
    hud->show();
    hud->raise();
    _hud = hud;
}
