/*
 * Draws the screen-sharing block of one room and decides when the share is read again. Each change
 * reported by the source runs rebuild, which derives a fresh model from the state and replaces the
 * whole content widget; the buttons only call back into the source, and the display follows from
 * the next change. Two flags outlive a rebuild: one records that the automatic preparation was
 * requested, the other that a room event arrived during a read. Deferred work goes through zero
 * timers bound to the panel, so it runs after the current change and is dropped if the panel dies
 * first.
 */
#include "features/voice_rooms/presentation/screening_room_panel.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_hud_layout.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"
#include "design/widgets/wrapping_row_layout.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kTile = 40;
constexpr int kTileRadius = 12;
constexpr int kSpaceAbove = 14;
constexpr int kActionGap = 10;
constexpr int kNoteGap = 6;

// The television tile at the head of the block.
class Tile final : public QWidget {
public:
    explicit Tile(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(kTile, kTile);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new VantrelIconLabel(VantrelIcon::tv, T::accent, 22, this), 0, Qt::AlignCenter);
    }

protected:
    // Paints only the rounded background; the icon is a child widget and so appears on top of it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(0xFFEAF5FF));
        painter.drawRoundedRect(QRectF(rect()), kTileRadius, kTileRadius);
    }
};

} // namespace

// The source's callbacks capture a bare this, so both subscriptions are kept as members and must
// not outlive the panel. Each hook is optional: without onChanged the block keeps its first look,
// and without onRoomEvents no event triggers a read.
ScreeningRoomPanel::ScreeningRoomPanel(QString roomId, Source source, QWidget *parent)
    : QWidget(parent), _roomId(std::move(roomId)), _source(std::move(source))
{
    // The room id in the name tells the panels of several rooms apart.
    setObjectName(QStringLiteral("screening-room-panel-") + _roomId);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    if (_source.onChanged)
        _link = _source.onChanged([this] { rebuild(); });
    if (_source.onRoomEvents)
        _roomEvents = _source.onRoomEvents([this] { roomEventArrived(); });
    rebuild();
}

ScreeningRoomPanel::~ScreeningRoomPanel() = default;

// Deferred because rebuild calls this before it has set _content. A preparation that reported a
// change at once would reenter rebuild there, and both runs would add their content to the column.
void ScreeningRoomPanel::schedulePreparation()
{
    // The state is asked again when the timer fires, since it may have moved on and no longer
    // allow a preparation.
    QTimer::singleShot(0, this, [this] {
        if (_source.state && _source.prepareAdmission && ScreeningRoomPanelModel::mayPrepare(_source.state()))
            _source.prepareAdmission();
    });
}

// Reads the share at once if the state allows it, or notes the event if a read is under way. In
// other states the event is dropped.
void ScreeningRoomPanel::roomEventArrived()
{
    // Both tests are needed: the model may want the block shown while a hidden ancestor keeps it
    // off the screen. Events arriving then are not remembered.
    if (!_model.visible || !isVisible() || !_source.state || !_source.prepare)
        return;
    const ScreeningRoomShareState state = _source.state();
    if (ScreeningRoomPanelModel::mayPrepare(state)) {
        _source.prepare();
    } else if (state.phase == ScreeningPhase::preparing) {
        // The read under way may have been answered before this change; it ends in a state
        // that no longer says so, so the share is read again once it has.
        _readAgain = true;
    }
}

// Performs the read noted by roomEventArrived. Three events during one read set the same flag, so
// they lead to one further read, not three.
void ScreeningRoomPanel::readAgainOnceSettled()
{
    // The exchange stands first so that the flag is cleared even when a later condition returns.
    // Several rebuilds may each have posted a timer; the first to run takes the flag and the
    // others find it false.
    if (!std::exchange(_readAgain, false) || !_model.visible || !isVisible() || !_source.state || !_source.prepare)
        return;
    const ScreeningRoomShareState state = _source.state();
    // If another read has started meanwhile, the flag is set again and the next rebuild outside
    // the preparing phase tries once more.
    if (ScreeningRoomPanelModel::mayPrepare(state))
        _source.prepare();
    else if (state.phase == ScreeningPhase::preparing)
        _readAgain = true;
}

// Recomputes the model and builds the content anew; nothing of the old widgets is reused. State
// that must survive belongs in the panel's members or in the source.
void ScreeningRoomPanel::rebuild()
{
    const ScreeningRoomShareState state = _source.state ? _source.state() : ScreeningRoomShareState{};
    _model = ScreeningRoomPanelModel::of(state, _roomId);
    // A click on a button in the old content can lead here through the source's change callback,
    // so that button must outlive its own signal. Hence deleteLater, with hide taking the old
    // content off the screen until then.
    if (_content) {
        _content->hide();
        _content->deleteLater();
        _content = nullptr;
    }
    // Clearing the flags makes the next appearance prepare again, and leaves an already posted
    // reread with nothing to do.
    if (!_model.visible) {
        _preparationRequested = false;
        _readAgain = false;
        setVisible(false);
        return;
    }
    // The exchange returns the old value and sets true, so only the first rebuild of each visible
    // period schedules a preparation.
    if (!std::exchange(_preparationRequested, true))
        schedulePreparation();
    // After the change that ended the read: the read is settled by the next turn of the loop.
    if (_readAgain && state.phase != ScreeningPhase::preparing)
        QTimer::singleShot(0, this, [this] { readAgainOnceSettled(); });
    setVisible(true);
    const auto theme = VantrelTheme::of(this);
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A hairline parts the block from the room above it.
    column->addWidget(VantrelHudDivider::rule(content));
    column->addSpacing(kSpaceAbove);

    auto *header = new QHBoxLayout();
    header->setSpacing(10);
    header->addWidget(new Tile(content));
    auto *titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto *title = new VantrelText(QStringLiteral("屏幕共享"), VantrelText::tinted(theme->textTheme.titleSmall, T::slate, QFont::DemiBold),
                                  content);
    title->setAccessibleDescription(QStringLiteral("header"));
    titles->addWidget(title);
    auto *status = new VantrelText(_model.status, VantrelText::tinted(theme->textTheme.bodySmall,
                                                                      _model.statusIsError ? theme->colorScheme.error : T::mutedInk),
                                   content);
    status->setObjectName(QStringLiteral("screening-status"));
    status->setAccessibleName(_model.status);
    titles->addWidget(status);
    header->addLayout(titles, 1);
    // A count of 2 shows as "2/4"; without a count the chip is left out.
    if (_model.viewerChip) {
        auto *chip = new QWidget(content);
        chip->setObjectName(QStringLiteral("screening-viewers"));
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 2, 8, 2);
        row->setSpacing(4);
        row->addWidget(new VantrelIconLabel(VantrelIcon::visibility, T::mutedInk, 14, chip));
        row->addWidget(new VantrelText(QString::number(*_model.viewerChip) + QStringLiteral("/4"),
                                       VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), chip));
        chip->setToolTip(QStringLiteral("观看人数"));
        chip->setAccessibleName(QString::number(*_model.viewerChip) + QStringLiteral("位观看，最多4位"));
        header->addWidget(chip, 0, Qt::AlignVCenter);
    }
    // The spinner takes the refresh button's place, so a model that asks for both shows only the
    // spinner.
    if (_model.spinner) {
        header->addWidget(busyBar(content, 18), 0, Qt::AlignVCenter);
    } else if (_model.refresh) {
        auto *refresh = new VantrelIconButton({.icon = VantrelIcon::refresh, .label = QStringLiteral("刷新共享状态"),
                                               .key = QStringLiteral("screening-refresh")},
                                              content);
        connect(refresh, &QAbstractButton::clicked, this, [this] { if (_source.prepare) _source.prepare(); });
        header->addWidget(refresh, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);
    if (_model.note) {
        column->addSpacing(kNoteGap);
        column->addWidget(new VantrelText(*_model.note, VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), content));
    }

    // Calling an empty std::function throws, so a missing callback leaves a button that does
    // nothing. The action is stored by value because the source's function is passed in as a
    // temporary copy.
    const auto button = [&](VantrelButton::Options options, std::function<void()> action) {
        auto *b = new VantrelButton(std::move(options), content);
        connect(b, &QAbstractButton::clicked, this, [action = std::move(action)] { if (action) action(); });
        return b;
    };
    // Stays null for the none case, which then adds neither a widget nor the gap above it.
    QWidget *action = nullptr;
    switch (_model.action) {
    case ScreeningRoomAction::none: break;
    case ScreeningRoomAction::stopSharing:
        action = button({.text = QStringLiteral("停止分享"), .kind = VantrelButton::Kind::destructive, .icon = VantrelIcon::stop,
                         .key = QStringLiteral("screening-room-stop")},
                        _source.stop);
        break;
    case ScreeningRoomAction::returnOrExitWatching: {
        action = new QWidget(content);
        // Side by side 8 apart; on a narrow panel "退出观看" wraps under "返回画面", 4 below it.
        auto *row = new WrappingRowLayout(8);
        row->setRowSpacing(4);
        action->setLayout(row);
        row->addWidget(button({.text = QStringLiteral("返回画面"), .kind = VantrelButton::Kind::secondary, .icon = VantrelIcon::tv,
                               .key = QStringLiteral("screening-room-return")},
                              _source.openPlayer));
        auto *exit = button({.text = QStringLiteral("退出观看"), .kind = VantrelButton::Kind::quiet,
                             .key = QStringLiteral("screening-room-exit-watch")},
                            _source.stop);
        // Only the exit button can be disabled here; returning to the picture stays possible.
        exit->setEnabled(_model.exitWatchEnabled);
        row->addWidget(exit);
        break;
    }
    case ScreeningRoomAction::refreshAfterFailure:
        action = button({.text = QStringLiteral("刷新共享状态"), .kind = VantrelButton::Kind::secondary, .icon = VantrelIcon::refresh,
                         .key = QStringLiteral("screening-room-retry")},
                        _source.prepare);
        break;
    case ScreeningRoomAction::watch:
        // Joining comes before opening the player. Both callbacks are copied into the click
        // handler, which therefore needs nothing from the panel.
        action = button({.text = QStringLiteral("观看共享"), .kind = VantrelButton::Kind::primary, .icon = VantrelIcon::playArrow,
                         .key = QStringLiteral("screening-watch")},
                        [watch = _source.watch, open = _source.openPlayer] {
                            if (watch)
                                watch();
                            if (open)
                                open();
                        });
        break;
    case ScreeningRoomAction::share:
        action = button({.text = QStringLiteral("分享屏幕"), .kind = VantrelButton::Kind::primary, .icon = VantrelIcon::upload,
                         .key = QStringLiteral("screening-share")},
                        _source.chooseSource);
        break;
    }
    if (action) {
        // The pair is left out because disabling its container would disable both buttons and
        // override the exit button's own setting.
        if (_model.action != ScreeningRoomAction::returnOrExitWatching)
            action->setEnabled(_model.actionEnabled);
        column->addSpacing(kActionGap);
        // The wrapping row takes the block's width, so that it knows when to wrap.
        column->addWidget(action, 0, _model.action == ScreeningRoomAction::returnOrExitWatching ? Qt::Alignment() : Qt::AlignLeft);
    }
    // Recorded last, so that the next rebuild knows which widget to retire.
    _column->addWidget(content);
    _content = content;
}
