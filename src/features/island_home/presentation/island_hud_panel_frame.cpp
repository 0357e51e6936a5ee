/*
 * Stacks a heading row over a body and works out the height the two would need for a given width.
 * The constructor builds everything once: the content goes either into a scroll area or straight
 * into the body, and an event filter on it turns its layout requests into contentResized. The
 * owner answers that signal by asking naturalHeight again. The hairline is no widget; paintEvent
 * draws it in a gap the layout leaves under the heading.
 */
#include "features/island_home/presentation/island_hud_panel_frame.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/shell/vant_panel_scope.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr QMargins kHeadingInset{8, 6, 4, 6};
// Used by both body layouts and by naturalHeight, so the measured height follows a change made
// here.
constexpr QMargins kBodyInset{8, 4, 8, 8};
constexpr int kHairlineInset = 8;
constexpr QRgb kHairline = 0xA08FD9FF;

} // namespace

// The switch has no default, so a compiler that checks enums can warn when a kind is added without
// an icon. The return after it serves values outside the enum.
VantrelIcon islandHudPanelIcon(IslandHudPanelKind kind)
{
    switch (kind) {
    case IslandHudPanelKind::status: return VantrelIcon::dashboard;
    case IslandHudPanelKind::sharing: return VantrelIcon::personAddAlt;
    case IslandHudPanelKind::creation: return VantrelIcon::autoAwesome;
    case IslandHudPanelKind::build: return VantrelIcon::addHomeWork;
    case IslandHudPanelKind::voiceRooms: return VantrelIcon::meetingRoom;
    case IslandHudPanelKind::voiceBubbles: return VantrelIcon::graphicEq;
    case IslandHudPanelKind::aiStylist: return VantrelIcon::autoFixHigh;
    case IslandHudPanelKind::sceneVersions: return VantrelIcon::historyEdu;
    case IslandHudPanelKind::buildProposals: return VantrelIcon::homeWork;
    case IslandHudPanelKind::activity: return VantrelIcon::timeline;
    case IslandHudPanelKind::members: return VantrelIcon::group;
    case IslandHudPanelKind::myIslands: return VantrelIcon::travelExplore;
    case IslandHudPanelKind::textChat: return VantrelIcon::forum;
    case IslandHudPanelKind::musicRoom: return VantrelIcon::libraryMusic;
    }
    return VantrelIcon::dashboard;
}

IslandHudPanelFrame::IslandHudPanelFrame(IslandHudPanelKind kind, QWidget *content, bool scrollableBody,
                                         std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), _kind(kind), _content(content)
{
    setObjectName(QStringLiteral("island-hud-panel-frame"));
    const IslandHudPanelKindInfo &info = islandHudPanelKindInfo(kind);
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *heading = new QWidget(this);
    heading->setObjectName(QStringLiteral("island-hud-panel-heading"));
    heading->setMinimumHeight(headingHeight);
    auto *row = new QHBoxLayout(heading);
    row->setContentsMargins(kHeadingInset);
    row->setSpacing(8);
    auto *tile = new VantrelIconTile(islandHudPanelIcon(kind), 36, heading);
    tile->setObjectName(QStringLiteral("island-hud-panel-icon"));
    row->addWidget(tile);
    VantrelTextStyle titleStyle = VantrelText::tinted(theme->textTheme.titleMedium, T::slate, 600);
    auto *title = new VantrelText(info.title, titleStyle, heading, 1);
    title->setObjectName(QStringLiteral("island-hud-panel-title"));
    title->setAccessibleName(QStringLiteral("island-hud-panel-title-") + info.title);
    row->addWidget(title, 1, Qt::AlignVCenter);
    _close = new VantrelIconButton({.icon = VantrelIcon::close,
                                    .label = QStringLiteral("收起面板"),
                                    .key = QStringLiteral("island-hud-panel-close"),
                                    .iconSize = 20,
                                    .tone = VantrelIconButton::Tone::quiet},
                                   heading);
    // The function moves into the connection and lives as long as the button; an empty one makes
    // the click do nothing.
    connect(_close, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose) {
            onClose();
        }
    });
    row->addWidget(_close);
    column->addWidget(heading);
    // This pixel is the + 1 in naturalHeight, and paintEvent draws at y = headingHeight to meet
    // it.
    column->addSpacing(1); // the hairline, painted

    // The panels inside draw as embedded (flat, translucent) panels.
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("island-hud-panel-content-") + info.title);
    VantPanelScope::mark(_body, true);
    auto *bodyColumn = new QVBoxLayout(_body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    // Without content the body stays empty and _scroll stays null, so scrollableBody() then
    // reports false whatever was passed in.
    if (content) {
        content->installEventFilter(this);
        if (scrollableBody) {
            _scroll = new VantrelScrollArea(_body);
            // The margins belong to a widget inside the scroll area, so they scroll along with the
            // content. In the other branch they sit on the body and stay fixed.
            auto *inset = new QWidget;
            auto *insetColumn = new QVBoxLayout(inset);
            insetColumn->setContentsMargins(kBodyInset);
            insetColumn->addWidget(content);
            insetColumn->addStretch(0);
            _scroll->setContent(inset);
            bodyColumn->addWidget(_scroll);
        } else {
            bodyColumn->setContentsMargins(kBodyInset);
            bodyColumn->addWidget(content);
        }
    }
    column->addWidget(_body, 1);
}

// Measures the content itself and not the scroll area, whose own hint would not tell the full
// height. At width 360 the content gets 360 - 8 - 8 = 344; if it needs 200 there, the result is 60
// + 1 + 4 + 200 + 8 = 273. The content's minimum height hint is the lower bound, and a width below
// 16 is measured as 0.
int IslandHudPanelFrame::naturalHeight(int width) const
{
    const int contentWidth = std::max(0, width - kBodyInset.left() - kBodyInset.right());
    int contentHeight = 0;
    if (_content) {
        contentHeight = _content->hasHeightForWidth() ? _content->heightForWidth(contentWidth)
                                                      : _content->sizeHint().height();
        contentHeight = std::max(contentHeight, _content->minimumSizeHint().height());
    }
    return headingHeight + 1 + kBodyInset.top() + contentHeight + kBodyInset.bottom();
}

// Qt sends a LayoutRequest to the content when its layout needs to be redone, which happens even
// if its present size does not change. The event is only watched and goes on to the content.
bool IslandHudPanelFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _content && event->type() == QEvent::LayoutRequest) {
        emit contentResized();
    }
    return QWidget::eventFilter(watched, event);
}

void IslandHudPanelFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF line(kHairlineInset, headingHeight, width() - 2 * kHairlineInset, 1);
    QLinearGradient fade(line.topLeft(), line.topRight());
    fade.setColorAt(0, QColor::fromRgba(kHairline));
    // Clears just the alpha byte, so the line fades out in its own colour and does not darken
    // towards transparent black.
    fade.setColorAt(1, QColor::fromRgba(kHairline & 0x00FFFFFF));
    painter.fillRect(line, fade);
}
