/*
 * Shows a wrapped, selectable message, with an optional icon, on a rounded tinted box. The layout
 * places the children, heightForWidth repeats that arithmetic for the parent layout, and
 * paintEvent fills the background behind them. Text colour, font and icon are set from the theme
 * on polish and on a change of parent, while the tint is read afresh at each paint.
 */
#include "features/session/presentation/pages/auth_notice.h"

#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kTintOpacity = 0.55;
constexpr double kRadius = 12;
constexpr QMargins kPadding{12, 10, 12, 10};
constexpr int kIconSize = 20;
constexpr int kIconGap = 10;

} // namespace

AuthNotice::AuthNotice(AuthNoticeStyle style, const QString &text, bool withIcon, QWidget *parent)
    : QWidget(parent), _style(style)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding);
    row->setSpacing(kIconGap);
    if (withIcon) {
        _icon = new QLabel(this);
        _icon->setFixedSize(kIconSize, kIconSize);
        row->addWidget(_icon, 0, Qt::AlignTop);
    }
    _text = new QLabel(this);
    _text->setWordWrap(true);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_text, 1);
    // Goes through the setter so that the accessible name is set from the start.
    setText(text);
}

QString AuthNotice::text() const
{
    return _text->text();
}

void AuthNotice::setText(const QString &text)
{
    _text->setText(text);
    setAccessibleName(text);
}

QColor AuthNotice::tint() const
{
    const VantrelColorScheme &scheme = VantrelTheme::of(this)->colorScheme;
    // A scheme without a container colour falls back to the strong colour itself; refreshStyle
    // pairs its ink the same way, so both must change together.
    QColor color = QColor::fromRgba(_style == AuthNoticeStyle::error ? scheme.errorContainer.value_or(scheme.error)
                                                                     : scheme.primaryContainer.value_or(scheme.primary));
    color.setAlphaF(kTintOpacity);
    return color;
}

// Must match the margins, icon size and gap given to the layout. At width 300 with an icon the
// text gets 300 - 24 - 30 = 246; a text 16 high is raised to the icon's 20, and the padding makes
// 40. The lower bound of 1 keeps a very narrow width from going negative.
int AuthNotice::heightForWidth(int width) const
{
    int textWidth = width - kPadding.left() - kPadding.right();
    if (_icon != nullptr) {
        textWidth -= kIconSize + kIconGap;
    }
    const int textHeight = _text->heightForWidth(std::max(1, textWidth));
    return std::max(textHeight, _icon != nullptr ? kIconSize : 0) + kPadding.top() + kPadding.bottom();
}

bool AuthNotice::event(QEvent *event)
{
    // A notice may be created without a parent and placed later, as AuthPage does, so the theme is
    // read again once it has moved.
    if (event->type() == QEvent::Polish || event->type() == QEvent::ParentChange) {
        refreshStyle();
    }
    return QWidget::event(event);
}

void AuthNotice::refreshStyle()
{
    const auto theme = VantrelTheme::of(this);
    const VantrelColorScheme &scheme = theme->colorScheme;
    const QRgb ink = _style == AuthNoticeStyle::error ? scheme.onErrorContainer.value_or(scheme.onError)
                                                       : scheme.onPrimaryContainer.value_or(scheme.onPrimary);
    _text->setFont(theme->font(theme->textTheme.bodySmall));
    // A changed copy of the label's palette, so its other roles stay as they were.
    QPalette palette = _text->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(ink));
    _text->setPalette(palette);
    if (_icon != nullptr) {
        _icon->setPixmap(VantrelIcons::icon(VantrelIcon::errorOutline, QColor::fromRgba(scheme.error), kIconSize)
                             .pixmap(kIconSize, kIconSize));
    }
}

void AuthNotice::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(box, tint());
}
