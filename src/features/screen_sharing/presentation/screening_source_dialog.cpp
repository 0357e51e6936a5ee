/*
 * Lets the user pick one capture source and start sharing it, rebuilding the list from the
 * controller's state. The constructor notes the sharing context and creates the fixed buttons;
 * after that a change signal runs guardContext, then rebuild, which replaces the tiles and sets
 * the start button through startable. A tap on a tile goes through choose back into rebuild. start
 * sets its latch, hands the source to the controller, accepts the dialog and spawns the share
 * without waiting for it. showScreeningSourceDialog wraps the dialog in a coroutine that ends when
 * the dialog object is destroyed.
 */
#include "features/screen_sharing/presentation/screening_source_dialog.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/controls/vantrel_switch.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_progress_line.h"
#include "design/widgets/vantrel_text.h"
#include "features/screen_sharing/controllers/screen_share_controller.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoreApplication>

namespace {

namespace T = VantrelControlTokens;

constexpr int kBodyWidth = 420;
constexpr int kTileRadius = 14;

// One source: its icon, its name in two lines at most, a check when it is the selection.
class SourceTile final : public QWidget {
public:
    // The selection is fixed for the tile's life: a new choice is shown by building new tiles, not
    // by updating this one.
    SourceTile(const ScreenCaptureSource &source, bool selected, QWidget *parent) : QWidget(parent), _selected(selected)
    {
        setObjectName(QStringLiteral("screening-source-") + source.id);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(source.name);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        row->addWidget(new VantrelIconLabel(source.isWindow ? VantrelIcon::window : VantrelIcon::desktop, T::accent, 22, this));
        const auto theme = VantrelTheme::of(parent);
        row->addWidget(new VantrelText(source.name, VantrelText::tinted(theme->textTheme.bodyMedium, T::ink), this, 2), 1);
        if (selected) {
            row->addWidget(new VantrelIconLabel(VantrelIcon::checkCircle, T::accent, 20, this));
        }
    }
    // Set by rebuild after construction. The call leads back into rebuild, which discards this
    // very tile; it outlives the handler only because its deletion is deferred.
    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(_selected ? QPen(QColor::fromRgba(T::accent), 1.5) : QPen(QColor::fromRgba(T::glassBorder), 1));
        painter.setBrush(_selected ? QColor::fromRgba(T::paleBlue) : QColor::fromRgba(T::glassFill));
        // Inset by 1 so that the selected outline, 1.5 wide and reaching 0.75 beyond its path, is
        // not cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kTileRadius, kTileRadius);
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        if (onTap) {
            onTap();
        }
    }

private:
    bool _selected;
};

} // namespace

ScreeningSourceDialog::ScreeningSourceDialog(std::shared_ptr<ScreenShareController> controller, QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("选择共享画面"), .key = QStringLiteral("screening-source-dialog"),
                     .width = kBodyWidth, .dismissOnBackdrop = true},
                    parent),
      _controller(std::move(controller))
{
    // The reference for the later fence checks, taken once and never updated.
    _openedContext = _controller->state().context;
    _selected = _controller->state().selectedSourceId;
    auto *refresh = new VantrelIconButton({.icon = VantrelIcon::refresh, .label = QStringLiteral("刷新画面来源"),
                                           .key = QStringLiteral("screening-source-refresh")},
                                          card());
    refresh->setObjectName(QStringLiteral("screening-source-refresh"));
    // The result is not read here: new sources arrive through the controller's changed signal.
    connect(refresh, &QAbstractButton::clicked, this, [this] { (void)_controller->prepare(); });
    auto *scroll = new VantrelScrollArea(card());
    scroll->setMinimumHeight(280);
    _content = new QWidget();
    scroll->setContent(_content);
    auto *top = new QHBoxLayout();
    top->addStretch(1);
    top->addWidget(refresh);
    bodyLayout()->addLayout(top);
    bodyLayout()->addWidget(scroll);
    auto *cancel = addAction({.text = QStringLiteral("取消"), .kind = VantrelButton::Kind::secondary,
                              .key = QStringLiteral("screening-source-cancel")});
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    _startButton = addAction({.text = QStringLiteral("开始分享"), .kind = VantrelButton::Kind::primary,
                              .icon = VantrelIcon::screenShare, .key = QStringLiteral("screening-source-start")});
    connect(_startButton, &QAbstractButton::clicked, this, &ScreeningSourceDialog::start);
    connect(_controller.get(), &ScreenShareController::changed, this, [this, refresh] {
        // The guard goes first, because rebuild asks startable, which must already see
        // _closedByGuard to switch the start button off.
        guardContext();
        refresh->setEnabled(!_controller->state().isBusy());
        rebuild();
    });
    // The first view cannot wait for a signal: the controller may already be busy or hold sources
    // from an earlier preparation.
    refresh->setEnabled(!_controller->state().isBusy());
    rebuild();
}

ScreeningSourceDialog::~ScreeningSourceDialog() = default;

// Takes the id unchecked; rebuild decides whether it is listed. An unlisted id shows no selection
// and leaves the start button disabled.
void ScreeningSourceDialog::choose(const QString &sourceId)
{
    _selected = sourceId;
    rebuild();
}

void ScreeningSourceDialog::guardContext()
{
    // Latched both ways: closing is scheduled once, and after start the publishing this dialog
    // itself caused must not count as a reason to reject it.
    if (_closedByGuard || _started) {
        return;
    }
    const ScreenShareState &state = _controller->state();
    if (_openedContext.sameFence(state.context) && state.isEligible() && !state.isPublishing && !state.isWatching) {
        return;
    }
    _closedByGuard = true;
    // Rejecting waits for the event loop, so the controller's signal and the rebuild that follows
    // finish first. By then the user may have closed the dialog, hence the visibility check.
    QTimer::singleShot(0, this, [guard = QPointer<ScreeningSourceDialog>(this)] {
        if (guard && guard->isVisible()) {
            guard->reject();
        }
    });
}

// Relies on _shownSelection from the latest rebuild, so it is only meaningful once that has been
// set for the current sources.
bool ScreeningSourceDialog::startable() const
{
    const ScreenShareState &state = _controller->state();
    return _shownSelection && !state.isBusy() && state.isEligible() && !_closedByGuard
        && _openedContext.sameFence(state.context);
}

void ScreeningSourceDialog::rebuild()
{
    const ScreenShareState &state = _controller->state();
    const auto listed = [&](const QString &id) {
        return std::any_of(state.sources.begin(), state.sources.end(), [&](const ScreenCaptureSource &s) { return s.id == id; });
    };
    // _selected is kept even when its source is missing. With B selected and a refresh that lists
    // only A, nothing is shown as selected; if B is listed again later, its selection returns.
    _shownSelection = _selected && listed(*_selected) ? _selected : std::nullopt;
    // A widget holds one layout at a time, so the old one has to go before the new column is
    // installed. Deleting it leaves the child widgets, which are removed below.
    delete _content->layout();
    for (QWidget *child : _content->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Hidden at once because deleteLater leaves the old widgets in place until the event loop
        // runs, and they would overlap the new ones.
        child->hide();
        child->deleteLater();
    }
    // Cleared before the old switch is destroyed. It stays null when process exclusion is not
    // supported, which start reads as no device sound.
    _audioSwitch = nullptr;
    const auto theme = VantrelTheme::of(this);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new VantrelText(QStringLiteral("同房成员可以看到你选中的画面。"),
                                      VantrelText::tinted(theme->textTheme.bodyMedium, T::mutedInk), _content));
    if (state.captureCapabilities && state.captureCapabilities->supportsProcessExclusion) {
        auto *row = new VantrelListRow({.title = QStringLiteral("共享设备声音"),
                                        .subtitles = {QStringLiteral("通话麦克风由通话设置单独控制")},
                                        .key = QStringLiteral("screening-device-audio"), .icon = VantrelIcon::volumeUp},
                                       _content);
        row->setToolTip(QStringLiteral("不包含 Vantrel 中的语音"));
        _audioSwitch = new VantrelSwitch(QStringLiteral("screening-device-audio-switch"));
        // Restores the choice from before the rebuild. The signal is connected afterwards, so this
        // does not count as a toggle by the user.
        _audioSwitch->setChecked(_deviceAudio);
        connect(_audioSwitch, &QAbstractButton::toggled, this, [this](bool on) { _deviceAudio = on; });
        row->setTrailing(_audioSwitch);
        column->addWidget(row);
    }
    // Sources that are already known stay listed below the progress line while the controller is
    // busy.
    if (state.isBusy()) {
        column->addSpacing(12);
        auto *progress = new VantrelProgressLine({.bar = QColor::fromRgba(T::accent), .track = QColor::fromRgba(T::mistBlue)},
                                                 _content);
        progress->setIndeterminate();
        progress->setFixedHeight(4);
        column->addWidget(progress);
    }
    if (state.sources.isEmpty()) {
        auto *empty = new VantrelText(state.isBusy() ? QStringLiteral("正在查找画面") : QStringLiteral("暂无可分享的屏幕或窗口"),
                                      VantrelText::tinted(theme->textTheme.bodyMedium, T::mutedInk), _content);
        empty->setObjectName(QStringLiteral("screening-source-empty"));
        column->addWidget(empty);
    }
    // Two passes keep the controller's order within each group; a group without sources gets no
    // heading.
    for (const bool windows : {false, true}) {
        QList<ScreenCaptureSource> group;
        for (const ScreenCaptureSource &source : state.sources) {
            if (source.isWindow == windows) {
                group.append(source);
            }
        }
        if (group.isEmpty()) {
            continue;
        }
        column->addWidget(new VantrelText(windows ? QStringLiteral("窗口") : QStringLiteral("屏幕"),
                                          VantrelText::tinted(theme->textTheme.titleSmall, T::slate, QFont::DemiBold), _content));
        for (const ScreenCaptureSource &source : group) {
            auto *tile = new SourceTile(source, _shownSelection == source.id, _content);
            // The id is copied into the handler, since the group it comes from ends with this loop
            // pass.
            tile->onTap = [this, id = source.id] { choose(id); };
            column->addWidget(tile);
        }
    }
    column->addStretch(1);
    _startButton->setEnabled(startable());
}

// Checks the conditions again at the click instead of relying on the button's enabled state from
// the last rebuild.
void ScreeningSourceDialog::start()
{
    if (_closedByGuard || !_openedContext.sameFence(_controller->state().context) || !startable()) {
        return;
    }
    // Set before the controller is called, so that a change signal raised from here on cannot make
    // guardContext reject the dialog.
    _started = true;
    // Copied, because a rebuild triggered by selectSource may reset _shownSelection and
    // _audioSwitch; both values are settled beforehand.
    const QString source = *_shownSelection;
    const bool audio = _deviceAudio && _audioSwitch;
    _controller->selectSource(source);
    accept();
    async::spawn(_controller->startSharing(audio, source));
}

QCoro::Task<void> showScreeningSourceDialog(QWidget *context, std::shared_ptr<ScreenShareController> controller)
{
    auto *dialog = new ScreeningSourceDialog(std::move(controller), context);
    // Closing must destroy the dialog: the coroutine below waits for its destroyed signal and
    // would otherwise stay suspended.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    async::SharedPromise<void> gone;
    // The application object is the context, not the widget that opened the dialog. Accepting,
    // cancelling and destruction along with the parent all resolve the promise.
    QObject::connect(dialog, &QObject::destroyed, QCoreApplication::instance(), [gone]() mutable { gone.resolve(); });
    dialog->open();
    const async::SharedFuture<void> closed = gone.future();
    co_await closed;
}
