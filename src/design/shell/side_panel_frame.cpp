/*
 * Builds the nested layouts of a side panel and hands back the two that the caller fills; Qt's
 * parent chain ties them to `panel`, so they must not be used after it is gone.
 */
#include "design/shell/side_panel_frame.h"

#include "design/shell/vant_panel.h"
#include "design/shell/vant_panel_scope.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kPadding = 16;
constexpr int kRowGap = 8;

} // namespace

SidePanelFrame buildSidePanelFrame(QWidget *panel, const QString &title, int titleLines)
{
    auto *outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowGap);

    auto *header = new QHBoxLayout();
    // The search starts at the parent, so a mark on `panel` itself does not count. The stretch
    // pushes actions added later to the far end, as the title's stretch factor does.
    if (VantPanelScope::isEmbedded(panel->parentWidget())) {
        header->addStretch(1);
    } else {
        const auto theme = VantrelTheme::of(panel);
        header->addWidget(themedTextLine(title, theme->textTheme.titleLarge, *theme, content, titleLines), 1);
    }
    layout->addLayout(header);
    auto *body = new QVBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(body);
    layout->addStretch(1);
    outer->addWidget(new VantPanel(content, QMargins(kPadding, kPadding, kPadding, kPadding), panel));
    return {header, body};
}
