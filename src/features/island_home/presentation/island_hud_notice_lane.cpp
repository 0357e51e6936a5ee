/*
 * Keeps a keyed set of notice widgets in a scrolled column and rebuilds a notice when its content
 * changes. The setters build the content, most of it wrapped in glass, and hand it to insert,
 * which replaces what the key held and finds the place from _order. Adding, removing, showing or
 * hiding a notice ends in naturalHeightChanged, after which the owner can ask for naturalHeight
 * and noticeRects again. Buttons call back through stored functions, so a callback can change
 * without a rebuild where the setter allows it. Width and text scale reach the connection notice
 * through resizeEvent, which is also called by hand.
 */
#include "features/island_home/presentation/island_hud_notice_lane.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

const QString kConnection = QStringLiteral("connection");
const QString kPrompt = QStringLiteral("own-island-prompt");
const QString kVoicePriority = QStringLiteral("voice-priority");
const QString kPublication = QStringLiteral("scene-world-publication");
// Multiplied by the text scale before it is compared with the lane's width: at scale 1.5 the limit
// is 555, so a lane 500 wide puts the button under the texts.
constexpr double kButtonBelowWidth = 370;
constexpr int kIconSize = 20;

// The glass casts no shadow itself; noticeRects reports where the notices lie so that the shadows
// can be drawn outside the lane, which would clip them.
VantrelHudSurface *noticeGlass(QWidget *content, QMargins inset, const QString &key)
{
    auto *glass = new VantrelHudSurface(content, VantrelHudSurfaceStyle::notice, inset);
    glass->setObjectName(QStringLiteral("island-hud-notice-") + key);
    glass->setCastsShadow(false);
    return glass;
}

// A heading and its detail lines, 4 apart; the icon at the left, the retry button at the right
// of the texts or under them in a narrow lane.
class ConnectionNotice final : public QWidget {
public:
    ConnectionNotice(const IslandConnectionNotice &notice, const QString &heading, const QStringList &lines,
                     std::optional<VantrelIcon> icon, QRgb iconColour)
        : _retry(notice.retry)
    {
        const auto theme = VantrelTheme::of(this);
        _grid = new QGridLayout(this);
        _grid->setContentsMargins(0, 0, 0, 0);
        _grid->setHorizontalSpacing(12);
        _grid->setVerticalSpacing(8);
        auto *texts = new QWidget(this);
        auto *column = new QVBoxLayout(texts);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto *top = new QHBoxLayout();
        top->setSpacing(8);
        if (icon) {
            top->addWidget(new VantrelIconLabel(*icon, iconColour, kIconSize, texts), 0, Qt::AlignTop);
        }
        VantrelTextStyle headingStyle = VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 600);
        auto *title = new VantrelText(heading, headingStyle, texts);
        title->setObjectName(QStringLiteral("island-hud-notice-heading"));
        top->addWidget(title, 1);
        column->addLayout(top);
        VantrelTextStyle lineStyle = VantrelText::tinted(theme->textTheme.bodyMedium, T::mutedInk);
        for (const QString &line : lines) {
            auto *text = new VantrelText(line, lineStyle, texts);
            text->setObjectName(QStringLiteral("island-hud-notice-line"));
            column->addWidget(text);
        }
        _grid->addWidget(texts, 0, 0);
        // Without a retry there is no button, and placeButton then returns at once.
        if (_retry) {
            _button = new VantrelButton({.text = QStringLiteral("重新连接"),
                                         .kind = VantrelButton::Kind::secondary,
                                         .icon = VantrelIcon::refresh,
                                         .key = QStringLiteral("island-connection-retry"),
                                         .large = true},
                                        this);
            connect(_button, &QAbstractButton::clicked, this, [this] {
                // The call runs on a copy, so the function stays alive even if retrying replaces
                // this notice and destroys it.
                if (const auto retry = _retry) {
                    retry();
                }
            });
        }
        setAccessibleName(heading);
        setAccessibleDescription(lines.join(QLatin1Char('\n')));
        placeButton(false);
    }

    // Under the texts when the notice is narrower than 370 × the text scale, else beside them.
    void placeButton(bool below)
    {
        // _placed lets the constructor's first call through: _below already equals false then, and
        // without the flag the button would never enter the grid. Later calls with the same side
        // return here, so repeated resizes don't disturb the layout.
        if (!_button || (_below == below && _placed)) {
            return;
        }
        _placed = true;
        _below = below;
        _grid->removeWidget(_button);
        if (below) {
            _grid->addWidget(_button, 1, 0, Qt::AlignLeft);
        } else {
            _grid->addWidget(_button, 0, 1, Qt::AlignVCenter);
        }
    }

private:
    std::function<void()> _retry;
    QGridLayout *_grid = nullptr;
    VantrelButton *_button = nullptr;
    bool _below = false;
    bool _placed = false;
};

} // namespace

// The stretch at the end of the column keeps the notices at the top when the lane is taller than
// they are. Insert counts its index from the front, so notices stay before the stretch. _order
// starts with the three fixed keys, and kPrompt must stay in it, as insert uses it to place
// unknown keys.
IslandHudNoticeLane::IslandHudNoticeLane(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("island-hud-notice-lane"));
    setAccessibleName(QStringLiteral("岛屿通知"));
    _scroll = new VantrelScrollArea(this);
    _column = new QWidget;
    _layout = new QVBoxLayout(_column);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(spacing);
    _layout->addStretch(1);
    _scroll->setContent(_column);
    _order = {kConnection, kPrompt, kVoicePriority};
}

// Takes over the notice and puts it in the place its key has in _order. Each call needs a fresh
// widget, because remove schedules the one held under the key for deletion. A replacement emits
// naturalHeightChanged more than once: from remove, and again at the end.
void IslandHudNoticeLane::insert(const QString &key, QWidget *notice)
{
    remove(key);
    // A new key goes directly before the offer, so after the home notices that came earlier: "a"
    // then "b" gives connection, a, b, offer, voice priority. Keys are not taken out of _order by
    // remove, so a notice that comes back returns to its old place.
    if (!_order.contains(key)) {
        _order.insert(_order.indexOf(kPrompt), key); // the home's own notices before the offer
    }
    // The layout index is the number of held notices that stand before this key. With the
    // connection and voice notices held, the offer gets index 1, between them. Hidden notices
    // count too, since they still occupy an item in the layout.
    int index = 0;
    for (const QString &other : std::as_const(_order)) {
        if (other == key) {
            break;
        }
        if (_notices.value(other)) {
            ++index;
        }
    }
    // A notice that hid itself (the own-island offer while it is not made for this island) stays
    // hidden: it shows and hides itself from then on.
    const bool hiddenByItself =
        notice->testAttribute(Qt::WA_WState_ExplicitShowHide) && notice->testAttribute(Qt::WA_WState_Hidden);
    // Both flags are read before this line because setParent itself hides a widget. Both are
    // needed: a newly made widget is already marked hidden although nobody called hide on it, and
    // such a notice must be shown below.
    notice->setParent(_column);
    notice->installEventFilter(this);
    const bool voice = key == kVoicePriority;
    // An alignment lets the voice notice be narrower than the column, up to its maximum width; the
    // others get none and fill the width.
    _layout->insertWidget(index, notice, 0, voice ? (_compact ? Qt::AlignHCenter : Qt::AlignLeft) : Qt::Alignment());
    if (voice) {
        notice->setMaximumWidth(voicePriorityMaxWidth);
    }
    _notices.insert(key, notice);
    if (!hiddenByItself) {
        notice->show();
    }
    emit naturalHeightChanged();
}

// Removes the entry before touching the widget, so the lane no longer counts it when the signal
// goes out. The filter comes off before hide, or the Hide event would emit the signal a second
// time. Deletion is deferred because the call may come from a click on a button inside this very
// notice. If the key holds nothing, no signal is emitted.
void IslandHudNoticeLane::remove(const QString &key)
{
    if (QPointer<QWidget> old = _notices.take(key)) {
        old->removeEventFilter(this);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
        emit naturalHeightChanged();
    }
}

void IslandHudNoticeLane::setConnectionNotice(std::optional<IslandConnectionNotice> notice)
{
    _connection = std::move(notice);
    rebuildConnectionNotice();
}

void IslandHudNoticeLane::rebuildConnectionNotice()
{
    if (!_connection) {
        remove(kConnection);
        return;
    }
    const IslandConnectionNoticeTexts texts = islandConnectionNoticeTexts(*_connection);
    const QRgb colour = texts.errorTone ? VantrelTheme::of(this)->colorScheme.error : T::accent;
    auto *content = new ConnectionNotice(*_connection, texts.heading, texts.lines,
                                         texts.cloudOff ? VantrelIcon::cloudOff : VantrelIcon::sync, colour);
    auto *glass = noticeGlass(content, QMargins(16, 12, 16, 12), kConnection);
    glass->setAccessibleName(texts.heading);
    insert(kConnection, glass);
    // A new connection notice starts with its button beside the texts, and the lane's size has not
    // changed, so the placement is run by hand.
    resizeEvent(nullptr);
}

// The heading alone decides whether the notice exists; an empty detail only leaves out the second
// line. Each call with a heading builds the notice anew, even with the same texts.
void IslandHudNoticeLane::setNotice(const QString &key, const QString &heading, const QString &detail)
{
    if (heading.isEmpty()) {
        remove(key);
        return;
    }
    const auto theme = VantrelTheme::of(this);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    VantrelTextStyle headingStyle = VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 600);
    column->addWidget(new VantrelText(heading, headingStyle, content));
    if (!detail.isEmpty()) {
        VantrelTextStyle lineStyle = VantrelText::tinted(theme->textTheme.bodyMedium, T::mutedInk);
        column->addWidget(new VantrelText(detail, lineStyle, content));
    }
    auto *glass = noticeGlass(content, QMargins(16, 12, 16, 12), key);
    glass->setAccessibleName(heading + (detail.isEmpty() ? QString() : QStringLiteral("。") + detail));
    insert(key, glass);
}

void IslandHudNoticeLane::setPublicationNotice(std::optional<QString> notice, std::function<void()> retry)
{
    // Stored before the early return, so an unchanged notice still gets the newest retry: the
    // button reads this member when it is clicked. Returning early keeps the existing button in
    // place, and the check of _notices rebuilds it if the widget has gone.
    _retryPublication = std::move(retry);
    if (notice == _publicationNotice && (!notice || _notices.value(kPublication))) {
        return;
    }
    _publicationNotice = std::move(notice);
    if (!_publicationNotice) {
        remove(kPublication);
        return;
    }
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new VantrelIconLabel(VantrelIcon::sync, T::accent, 18, content), 0, Qt::AlignVCenter);
    auto *button = new VantrelButton({.text = *_publicationNotice + QStringLiteral(" · 重试"),
                                      .kind = VantrelButton::Kind::quiet,
                                      .key = QStringLiteral("scene-world-publication-retry")},
                                     content);
    connect(button, &QAbstractButton::clicked, this, [this] {
        // Copied first, since the retry may call setPublicationNotice and overwrite the member
        // while it runs.
        if (const auto retry = _retryPublication) {
            retry();
        }
    });
    row->addWidget(button, 1, Qt::AlignVCenter);
    auto *glass = noticeGlass(content, QMargins(8, 4, 8, 4), kPublication);
    glass->setAccessibleName(*_publicationNotice);
    insert(kPublication, glass);
}

void IslandHudNoticeLane::setOwnIslandPrompt(QWidget *card)
{
    if (!card) {
        remove(kPrompt);
        return;
    }
    // The card goes in as it is, without glass added here, and keeps a hidden state it chose
    // itself.
    insert(kPrompt, card);
}

void IslandHudNoticeLane::setVoicePriorityNotice(std::function<void()> close)
{
    const bool shown = !_notices.value(kVoicePriority).isNull();
    _closeVoicePriority = std::move(close);
    // Equal means the notice already is as asked: shown with a close function, where just the
    // callback is swapped, or absent without one. Past this line an empty function means remove,
    // and a set one means build.
    if (shown == static_cast<bool>(_closeVoicePriority)) {
        return;
    }
    if (!_closeVoicePriority) {
        remove(kVoicePriority);
        return;
    }
    const auto theme = VantrelTheme::of(this);
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new VantrelIconLabel(VantrelIcon::speed, T::accent, 18, content), 0, Qt::AlignVCenter);
    VantrelTextStyle textStyle = VantrelText::tinted(theme->textTheme.bodySmall, T::ink);
    auto *text = new VantrelText(QStringLiteral("语音优先模式已减少非关键面板和场景渲染效果。"), textStyle, content);
    text->setObjectName(QStringLiteral("island-voice-priority-notice-text"));
    row->addWidget(text, 1, Qt::AlignVCenter);
    auto *button = new VantrelButton({.text = QStringLiteral("关闭"),
                                      .kind = VantrelButton::Kind::quiet,
                                      .key = QStringLiteral("island-voice-priority-notice-close")},
                                     content);
    connect(button, &QAbstractButton::clicked, this, [this] {
        // Copied first, since closing may well call setVoicePriorityNotice with an empty function,
        // which would destroy the member during its own call.
        if (const auto close = _closeVoicePriority) {
            close();
        }
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
    insert(kVoicePriority, noticeGlass(content, QMargins(8, 4, 8, 4), kVoicePriority));
}

void IslandHudNoticeLane::setCompact(bool compact, double textScale)
{
    if (compact == _compact && textScale == _textScale) {
        return;
    }
    _compact = compact;
    _textScale = textScale;
    // Insert reads _compact just once, when the notice is built, so a voice notice already in the
    // column needs its alignment changed here.
    if (QWidget *voice = _notices.value(kVoicePriority)) {
        _layout->setAlignment(voice, compact ? Qt::AlignHCenter : Qt::AlignLeft);
    }
    resizeEvent(nullptr);
}

// Asks isHidden and not isVisible: a notice counts as shown even while the lane or a parent of it
// is hidden, so the height can be measured before the lane appears.
QList<QWidget *> IslandHudNoticeLane::shown() const
{
    QList<QWidget *> list;
    for (const QString &key : _order) {
        QWidget *notice = _notices.value(key);
        if (notice && !notice->isHidden()) {
            list.append(notice);
        }
    }
    return list;
}

bool IslandHudNoticeLane::hasNotices() const
{
    return !shown().isEmpty();
}

int IslandHudNoticeLane::naturalHeight(int width) const
{
    int height = 0;
    const QList<QWidget *> notices = shown();
    for (QWidget *notice : notices) {
        // Measures at the width the notice will really get. In a lane 800 wide the voice notice is
        // limited to 520, where its text may wrap to more lines.
        const int w = std::min(width, notice->maximumWidth());
        height += notice->hasHeightForWidth() ? notice->heightForWidth(w) : notice->sizeHint().height();
    }
    // Three notices of 40, 60 and 30 give 130 + 2 × 8 = 146. The lower bound of 0 keeps an empty
    // lane at height 0 instead of -8.
    return height + spacing * std::max<int>(0, int(notices.size()) - 1);
}

// mapTo includes the scroll position, and the cut to the lane's own rectangle shortens notices
// partly scrolled out and drops those wholly out of view.
QList<QRect> IslandHudNoticeLane::noticeRects() const
{
    QList<QRect> rects;
    for (QWidget *notice : shown()) {
        const QRect rect(notice->mapTo(this, QPoint(0, 0)), notice->size());
        const QRect visible = rect.intersected(this->rect());
        if (!visible.isEmpty()) {
            rects.append(visible);
        }
    }
    return rects;
}

// Catches the changes notices make by themselves: showing, hiding, or asking for another size. The
// event is passed on, so the notice still handles it.
bool IslandHudNoticeLane::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::LayoutRequest:
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->parentWidget() == _column) {
            emit naturalHeightChanged();
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

// A null event means a call by hand from rebuildConnectionNotice or setCompact, and then the base
// class is skipped.
void IslandHudNoticeLane::resizeEvent(QResizeEvent *event)
{
    if (event) {
        QWidget::resizeEvent(event);
    }
    _scroll->setGeometry(rect());
    if (QWidget *glass = _notices.value(kConnection)) {
        // Whatever is held under kConnection must be a VantrelHudSurface, as the inner cast is
        // unchecked. The dynamic_cast then leaves alone content of another type that setNotice may
        // have put under the same key.
        if (auto *notice = dynamic_cast<ConnectionNotice *>(static_cast<VantrelHudSurface *>(glass)->content())) {
            notice->placeButton(width() < kButtonBelowWidth * _textScale);
        }
    }
}
