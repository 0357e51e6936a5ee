/*
 * Stacks a title, a message and an optional request id as themed labels in one column. The labels
 * are children of the widget and are set once, so a different text needs a new widget.
 */
#include "features/islands/presentation/island_panel_state_text.h"

#include "design/theme/vantrel_theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int lineGap = 4;

QLabel *line(const QString &text, const VantrelTextStyle &style, const VantrelTheme &theme, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Must be plain text: a QLabel guesses the format by default and would render markup found in
    // a message.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(theme.font(style));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label's palette is read-only in place, so a copy is changed and set back.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(style.color));
    label->setPalette(palette);
    return label;
}

} // namespace

IslandPanelStateText::IslandPanelStateText(const QString &title, const QString &message,
                                           const std::optional<QString> &requestId, QWidget *parent)
    : QWidget(parent)
{
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(lineGap);
    layout->addWidget(line(title, theme->textTheme.titleMedium, *theme, this));
    layout->addWidget(line(message, theme->textTheme.bodyMedium, *theme, this));
    // Without an id no row is added, so no bare prefix appears.
    if (requestId)
        layout->addWidget(line(QStringLiteral("requestId: ") + *requestId, theme->textTheme.bodySmall, *theme, this));
}
