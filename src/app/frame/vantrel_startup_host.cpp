#include "app/frame/vantrel_startup_host.h"

#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"

#include "app/frame/island_entry_frame_scope.h"
#include "platform/free_heap_release.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>
#include <QThreadPool>
#include <QVariantAnimation>
#include <QWindow>

#include <cstring>

namespace {

bool isLoginPath(const QString &path)
{
    return path == QLatin1String("/login") || path == QLatin1String("/login/account")
           || path == QLatin1String("/login/dev");
}

// A blank canvas for the cover's still: `pixels` in size, transparent, with all its memory touched.
// Made on a worker while the cover waits: the first writes to several megabytes of fresh memory
// cost tens of milliseconds on a loaded machine, which would otherwise fall on the UI thread at
// the very moment the island's first frame is shown.
QImage stillCanvas(QSize pixels, qreal ratio)
{
    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    canvas.setDevicePixelRatio(ratio);
    return canvas;
}

} // namespace

VantrelStartupHost::VantrelStartupHost(QWidget *routed, VantrelStartupHostSources sources, async::Scheduler &scheduler,
                                       QWidget *parent)
    : QWidget(parent)
    , _routed(routed)
    , _routedLayer(new QWidget(this))
    , _sources(std::move(sources))
    , _scheduler(scheduler)
    , _scope(new IslandEntryFrameScope(
          [this](const QString &user, const QString &island, quint64 generation, bool unavailable) {
              onPainted(user, island, generation, unavailable);
          },
          [this] { refresh(); }, this))
{
    _scope->attachTo(_routedLayer);
    _routed->setParent(_routedLayer);
    _routed->show();
    refresh();
}

VantrelStartupHost::~VantrelStartupHost()
{
    *_alive = false;
}

QString VantrelStartupHost::currentPath() const
{
    const QString path = _sources.currentPath ? _sources.currentPath() : QString();
    return path.isEmpty() ? QStringLiteral("/") : path;
}

std::optional<QString> VantrelStartupHost::islandAtCurrentRoute() const
{
    const QStringList segments = currentPath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() == 2 && segments[0] == QLatin1String("islands")) {
        return segments[1];
    }
    return std::nullopt;
}

void VantrelStartupHost::resetJourney()
{
    ++_generation;
    _released = false;
    _fading = false;
    _targetIsland.reset();
    _paintedGeneration.reset();
    _fadeTimer.cancel();
}

void VantrelStartupHost::refresh()
{
    const std::optional<QString> user = _sources.signedInUserId ? _sources.signedInUserId() : std::nullopt;
    const qint64 epoch = _sources.sessionEpoch ? _sources.sessionEpoch() : 0;
    if (user != _journeyUser || !_journeyEpoch || epoch != *_journeyEpoch) {
        _journeyUser = user;
        _journeyEpoch = epoch;
        resetJourney();
    }
    const QString path = currentPath();
    const bool login = isLoginPath(path);
    if (login && _targetIsland) {
        resetJourney();
    }
    const std::optional<QString> island = islandAtCurrentRoute();
    if (!_released && island != _targetIsland) {
        ++_generation;
        _targetIsland = island;
        _fading = false;
        _paintedGeneration.reset();
        _fadeTimer.cancel();
    }
    if (path != QLatin1String("/") && !login && !island) {
        _released = true;
    }
    const bool entryAllowed = _sources.updateAllowsEntry && _sources.updateAllowsEntry();
    _coverShown = !_released && (path == QLatin1String("/") || (island && user && entryAllowed));
    apply();
}

void VantrelStartupHost::apply()
{
    _scope->setJourney(_journeyUser, _generation);

    const bool offstage = _coverShown && currentPath() == QLatin1String("/");
    _routedLayer->setVisible(!offstage);
    // Disabled widgets take no pointer or keyboard input and are reported as unavailable to
    // assistive technology; under an opaque cover the disabled look is never seen.
    _routedLayer->setEnabled(!isBlocking());
    if (isBlocking() && _routedLayer->isAncestorOf(focusWidget())) {
        focusWidget()->clearFocus();
    }
    _routedLayer->setProperty("vantrelTickersEnabled", tickersEnabled());
    // Under the opaque cover nobody sees the pages' transitions, and running them only holds back
    // the first frame the cover waits for; the cover's own fade is the transition the user sees.
    // Nor does anybody see the island page being built: it is not painted under the opaque cover
    // until its scene has loaded, when the frame the cover waits for is drawn.
    _routedLayer->setUpdatesEnabled(!waitsForFirstFrame());
    if (_coverShown && !_fading) {
        VantrelMotion::attachSource(_routedLayer, _stillUnderCover);
    } else {
        VantrelMotion::detachSource(_routedLayer);
    }

    if (!_coverShown) {
        if (_cover) {
            // The start (or the journey) the cover hid is over: what it allocated and let go of
            // goes back to the system once the cover and its still picture have gone too (queued:
            // the cover's children go after its destroyed signal).
            connect(_cover, &QObject::destroyed, QCoreApplication::instance(),
                    [] { QThreadPool::globalInstance()->start(&releaseFreeHeapMemory); }, Qt::QueuedConnection);
            _cover->deleteLater();
            _cover = nullptr;
        }
        return;
    }
    if (_cover && _coverGeneration != _generation && !_coverOpacity) {
        // A new journey under a cover that never began to fade: the same resolver page, still
        // opaque, serves it; building another would only hold back the island it waits for.
        _coverGeneration = _generation;
        _cover->setObjectName(QStringLiteral("startup-cover-%1").arg(_generation));
    }
    if (!_cover || _coverGeneration != _generation) {
        if (_cover) {
            _cover->deleteLater();
        }
        _cover = _sources.coverFactory ? _sources.coverFactory(this) : new QWidget(this);
        _cover->setParent(this);
        _cover->setObjectName(QStringLiteral("startup-cover-%1").arg(_generation));
        _cover->setAutoFillBackground(true);
        _coverGeneration = _generation;
        _coverOpacity = nullptr;
        _cover->setGeometry(rect());
        _cover->show();
        _cover->raise();
        _cover->installEventFilter(this);
        _coverPainted = false;
        watchWindow();
        prepareStillCanvas();
    }
    // While fading the cover lets input through to what is below.
    _cover->setAttribute(Qt::WA_TransparentForMouseEvents, _fading);
}

bool VantrelStartupHost::waitsForFirstFrame() const
{
    // At "/" the routed layer is off stage; holding it there too means the island page the
    // router goes to next is not painted before it is laid out under the cover.
    return _coverShown && !_fading && _paintedGeneration != _generation
           && (islandAtCurrentRoute().has_value() || currentPath() == QLatin1String("/"));
}

bool VantrelStartupHost::matches(const QString &userId, const QString &islandId, quint64 generation) const
{
    const std::optional<QString> user = _sources.signedInUserId ? _sources.signedInUserId() : std::nullopt;
    const qint64 epoch = _sources.sessionEpoch ? _sources.sessionEpoch() : 0;
    return !_released && _journeyUser == userId && _targetIsland == islandId && generation == _generation
           && islandAtCurrentRoute() == islandId && user == userId && _journeyEpoch == epoch
           && _sources.updateAllowsEntry && _sources.updateAllowsEntry();
}

void VantrelStartupHost::onPainted(const QString &userId, const QString &islandId, quint64 generation,
                                   bool unavailable)
{
    if (!matches(userId, islandId, generation) || _paintedGeneration == generation) {
        return;
    }
    _paintedGeneration = generation;
    _routedLayer->setUpdatesEnabled(!waitsForFirstFrame());
    std::weak_ptr<bool> alive = _alive;
    // After the frame that reported: the report itself may come from inside a paint.
    _scheduler.microtask([this, alive, userId, islandId, generation, unavailable] {
        if (alive.expired() || !matches(userId, islandId, generation)) {
            return;
        }
        if (unavailable || (_sources.reducedMotion && _sources.reducedMotion())) {
            _released = true;
            refresh();
            return;
        }
        startFade();
    });
}

void VantrelStartupHost::startFade()
{
    _fading = true;
    apply();
    const quint64 fadeGeneration = _generation;
    if (_cover && !_coverOpacity) {
        // The cover fades as a still picture: an opacity effect cannot paint a subtree that holds
        // effects of its own (the panels' shadows), and would leave the cover blank.
        const qreal ratio = _cover->devicePixelRatioF();
        const QSize pixels = _cover->size() * ratio;
        QImage canvas = _stillCanvas.take(pixels, [&] { return stillCanvas(pixels, ratio); });
        // The window shows the cover already: its pixels are the still, and drawing the cover
        // again would only hold back the island's first frame, which is drawn under the fade.
        // Else as grab() draws it, into memory made ready ahead.
        if (!copyShownCover(canvas)) {
            _cover->render(&canvas, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
        const QPixmap still = QPixmap::fromImage(std::move(canvas));
        for (QWidget *child : _cover->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            child->hide();
        }
        auto *picture = new QLabel(_cover);
        picture->setPixmap(still);
        picture->setGeometry(_cover->rect());
        picture->show();
        _coverOpacity = new QGraphicsOpacityEffect(_cover);
        _coverOpacity->setOpacity(1.0);
        _cover->setGraphicsEffect(_coverOpacity);
    }
    if (_coverOpacity) {
        if (_fadeAnimation) {
            _fadeAnimation->stop();
            _fadeAnimation->deleteLater();
        }
        _fadeAnimation = new QVariantAnimation(this);
        _fadeAnimation->setStartValue(1.0);
        _fadeAnimation->setEndValue(0.0);
        _fadeAnimation->setDuration(static_cast<int>(fadeDuration.count()));
        QPointer<QGraphicsOpacityEffect> effect(_coverOpacity);
        connect(_fadeAnimation, &QVariantAnimation::valueChanged, this, [effect](const QVariant &value) {
            if (effect) {
                effect->setOpacity(value.toDouble());
            }
        });
        _fadeAnimation->start();
    }
    // The release follows the scheduler's clock, so the rule holds in virtual time as well.
    std::weak_ptr<bool> alive = _alive;
    _fadeTimer = _scheduler.after(fadeDuration, [this, alive, fadeGeneration] {
        if (alive.expired() || fadeGeneration != _generation || !_fading) {
            return;
        }
        _released = true;
        refresh();
    });
}

void VantrelStartupHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _routedLayer->setGeometry(rect());
    _routed->setGeometry(_routedLayer->rect());
    if (_cover) {
        _cover->setGeometry(rect());
        if (!_coverOpacity) {
            prepareStillCanvas();
        }
    }
}

void VantrelStartupHost::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchWindow(); // the window it is shown in, which it may not have had when made
}

void VantrelStartupHost::watchWindow()
{
    QWidget *shown = window();
    QWindow *handle = shown->windowHandle();
    if (shown == _watchedWindow && handle == _watchedHandle) {
        return;
    }
    if (_watchedHandle) {
        _watchedHandle->removeEventFilter(this);
    }
    _watchedWindow = shown;
    _watchedHandle = handle;
    _coverPainted = false;
    if (handle) {
        handle->installEventFilter(this);
    }
}

bool VantrelStartupHost::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == _cover && (type == QEvent::Resize || type == QEvent::Hide || type == QEvent::ParentChange)) {
        _coverPainted = false;
    } else if (watched == _watchedHandle && (type == QEvent::UpdateRequest || type == QEvent::Expose) && _cover
               && _cover->isVisible() && _watchedHandle->isExposed()) {
        // The window's repaint of what is due, done by the time anything else runs: a cover shown
        // or resized since is painted whole.
        _coverPainted = true;
    }
    return QWidget::eventFilter(watched, event);
}

bool VantrelStartupHost::copyShownCover(QImage &canvas) const
{
    if (!_cover || !_coverPainted || _watchedWindow != window() || _watchedHandle != window()->windowHandle()) {
        return false;
    }
    // Nothing outside the cover may be drawn over it: no later sibling of the cover or of any
    // widget between it and the window that overlaps it.
    for (const QWidget *level = _cover; level && !level->isWindow(); level = level->parentWidget()) {
        const QWidget *parent = level->parentWidget();
        if (!parent) {
            return false;
        }
        const QRect area = QRect(_cover->mapTo(parent, QPoint()), _cover->size());
        const QObjectList &siblings = parent->children();
        for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(level)) + 1; i < siblings.size(); ++i) {
            const auto *above = qobject_cast<const QWidget *>(siblings.at(i));
            if (above && !above->isWindow() && above->isVisible() && above->geometry().intersects(area)) {
                return false;
            }
        }
    }
    // Only where the backing store is one image the window paints into and keeps between paints;
    // platforms that swap buffers may hand out one that holds an older frame.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("offscreen")
        && platform != QLatin1String("windows")) {
        return false;
    }
    QBackingStore *store = _watchedWindow->backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) {
        return false;
    }
    const QImage &shown = *static_cast<const QImage *>(device);
    // Opaque 32-bit pixels are the same words in either format.
    if ((shown.format() != QImage::Format_RGB32 && shown.format() != QImage::Format_ARGB32_Premultiplied)
        || canvas.format() != QImage::Format_ARGB32_Premultiplied
        || !qFuzzyCompare(shown.devicePixelRatio(), canvas.devicePixelRatio())) {
        return false;
    }
    const qreal ratio = canvas.devicePixelRatio();
    const QPoint at = _cover->mapTo(_watchedWindow.data(), QPoint()) * ratio;
    const QRect source(at, canvas.size());
    if (!shown.rect().contains(source)) {
        return false;
    }
    const qsizetype rowBytes = qsizetype(canvas.width()) * 4;
    for (int y = 0; y < canvas.height(); ++y) {
        std::memcpy(canvas.scanLine(y), shown.constScanLine(source.y() + y) + qsizetype(source.x()) * 4,
                    std::size_t(rowBytes));
    }
    return true;
}

void VantrelStartupHost::prepareStillCanvas()
{
    if (!_cover || _cover->size().isEmpty()) {
        return;
    }
    const qreal ratio = _cover->devicePixelRatioF();
    const QSize pixels = _cover->size() * ratio;
    _stillCanvas.start(pixels, [pixels, ratio] { return stillCanvas(pixels, ratio); });
}
