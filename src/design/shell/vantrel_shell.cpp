/*
 * Arranges a page as a header row with a body below it that takes the spare height. The root
 * layout keeps two items: the header at index 0 and, at index 1, a stretch until setBody puts a
 * widget in its place. The header row starts with the optional back button and the title column,
 * and addHeaderAction appends to its end.
 */
#include "design/shell/vantrel_shell.h"

#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/elided_label.h"
#include "design/widgets/vantrel_icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr QRgb kPage = 0xFFF7FBFA;
constexpr QMargins kHeaderPadding{24, 16, 24, 8};
constexpr int kBackGap = 8;
constexpr int kBackButtonSize = 48;
constexpr int kBackIconSize = 24;

} // namespace

VantrelShell::VantrelShell(Options options, QWidget *parent) : QWidget(parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    _header = new QHBoxLayout;
    _header->setContentsMargins(kHeaderPadding);
    _header->setSpacing(0);
    // Without an action _back stays null, which is why setBackEnabled tests it.
    if (options.backAction) {
        _back = new QToolButton(this);
        _back->setObjectName(QStringLiteral("vantrelShellBack"));
        _back->setToolTip(QStringLiteral("返回"));
        _back->setAccessibleName(QStringLiteral("返回"));
        _back->setAutoRaise(true);
        _back->setFixedSize(kBackButtonSize, kBackButtonSize);
        _back->setIconSize(QSize(kBackIconSize, kBackIconSize));
        _back->setIcon(VantrelIcons::icon(VantrelIcon::back, argb(theme->textTheme.bodyMedium.color)));
        _back->setEnabled(options.backEnabled);
        // The lambda keeps its own copy of the function, because options ends with the
        // constructor.
        connect(_back, &QToolButton::clicked, this, [action = options.backAction] { action(); });
        _header->addWidget(_back);
        _header->addSpacing(kBackGap);
    }
    _column = new QVBoxLayout;
    _column->setSpacing(0);
    _title = new ElidedLabel(options.title, this);
    _title->setFont(theme->font(theme->textTheme.headlineSmall));
    _title->setColor(argb(theme->textTheme.headlineSmall.color));
    _subtitle = new ElidedLabel(options.subtitle, this);
    _subtitle->setFont(theme->font(theme->textTheme.bodyMedium));
    _subtitle->setColor(argb(theme->textTheme.bodyMedium.color));
    _column->addWidget(_title);
    _column->addWidget(_subtitle);
    // The stretch factor gives the text column the spare width, which pushes later actions to the
    // trailing edge.
    _header->addLayout(_column, 1);
    root->addLayout(_header);
    // Holds the header at the top while there is no body.
    root->addStretch(1);
}

void VantrelShell::setTitle(const QString &title)
{
    _title->setText(title);
}

void VantrelShell::setSubtitle(const QString &subtitle)
{
    _subtitle->setText(subtitle);
}

void VantrelShell::setBackEnabled(bool enabled)
{
    if (_back != nullptr) {
        _back->setEnabled(enabled);
    }
}

void VantrelShell::addHeaderAction(QWidget *action)
{
    action->setParent(this);
    _header->addWidget(action, 0, Qt::AlignVCenter);
}

void VantrelShell::setBody(QWidget *body)
{
    // The cast relies on the constructor having installed a QVBoxLayout as this widget's layout.
    auto *root = static_cast<QVBoxLayout *>(layout());
    if (_body != nullptr) {
        // Destroying a widget also removes its item from the layout, so the new body lands at
        // index 1 again. A stretch is no widget: it must be taken out by index, and takeAt leaves
        // its deletion to the caller.
        delete _body;
    } else {
        delete root->takeAt(1); // the stretch that held the place
    }
    _body = body;
    body->setParent(this);
    root->addWidget(body, 1);
}

void VantrelShell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), argb(kPage));
}
