/*
 * Stacks a title line over a caption and keeps both as labels that stay for the heading's
 * lifetime. The constructor builds everything, caption included, so that setCaption() only has to
 * change text and visibility. A trailing widget shares the title's line and can be swapped at any
 * time.
 */
#include "design/controls/vantrel_section_heading.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kCaptionGap = 2;

} // namespace

VantrelSectionHeading::VantrelSectionHeading(Options options, QWidget *parent) : QWidget(parent)
{
    setObjectName(options.key);
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kCaptionGap);
    _top = new QHBoxLayout();
    _top->setContentsMargins(0, 0, 0, 0);
    _top->setSpacing(8);
    VantrelTextStyle titleStyle = VantrelText::tinted(options.large ? theme->textTheme.titleMedium : theme->textTheme.titleSmall, T::slate, 600);
    _title = new VantrelText(options.title, titleStyle, this);
    _title->setObjectName(QStringLiteral("section-title"));
    // The stretch of 1 lets the title take the spare width, which holds a trailing part at the
    // right edge.
    _top->addWidget(_title, 1, Qt::AlignVCenter);
    column->addLayout(_top);
    VantrelTextStyle captionStyle = VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk);
    _caption = new VantrelText(options.caption, captionStyle, this);
    _caption->setObjectName(QStringLiteral("section-caption"));
    // A hidden caption takes neither height nor the gap of 2 in the column.
    _caption->setVisible(!options.caption.isEmpty());
    column->addWidget(_caption);
}

void VantrelSectionHeading::setTrailing(QWidget *part)
{
    // The old part is destroyed at once; passing null just removes it.
    delete _trailing;
    _trailing = part;
    if (part) {
        part->setParent(this);
        _top->addWidget(part, 0, Qt::AlignVCenter);
    }
}

void VantrelSectionHeading::setCaption(const QString &caption)
{
    _caption->setText(caption);
    _caption->setVisible(!caption.isEmpty());
}

QString VantrelSectionHeading::title() const
{
    // The options are not kept after construction, so the label is where the title is held.
    return _title->text();
}
