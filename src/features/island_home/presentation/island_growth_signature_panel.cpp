/*
 * Opens a sheet that describes an island's growth signature and returns it while it is still open.
 * One to three lines are gathered first, then each becomes a text of its own in the sheet's body.
 */
#include "features/island_home/presentation/island_growth_signature_panel.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_dialog.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_growth/domain/island_growth_texts.h"

#include <QStringList>
#include <QVBoxLayout>

namespace {

constexpr int kSheetWidth = 480;

} // namespace

VantrelDialog *showIslandGrowthSignaturePanel(QWidget *context, const IslandGrowthSignatureProjection &signature)
{
    auto *sheet = new VantrelDialog({.title = islandGrowthSignatureLabel(signature),
                                     .key = QStringLiteral("island-growth-signature-panel"),
                                     .width = kSheetWidth,
                                     .dismissOnBackdrop = true,
                                     .scrolls = true,
                                     .sheet = true},
                                    context);
    QStringList lines{islandGrowthSignatureDescription(signature)};
    // Each optional part is tested before it is read. Without a current signature only the
    // description remains, even if a forming stage is set.
    if (signature.current && signature.current->secondaryKind) {
        lines << QStringLiteral("也带着「") + islandGrowthSignatureKindLabel(*signature.current->secondaryKind) +
                     QStringLiteral("」的气息。");
    }
    if (signature.current && signature.formingMilestoneStage) {
        lines << QStringLiteral("新的气质正在形成。");
    }
    const auto theme = VantrelTheme::of(sheet);
    const VantrelTextStyle style = VantrelText::tinted(theme->textTheme.bodyLarge, VantrelControlTokens::ink);
    for (const QString &line : std::as_const(lines)) {
        sheet->bodyLayout()->addWidget(new VantrelText(line, style, sheet->card()));
    }
    auto *close = sheet->addAction({.text = QStringLiteral("关闭"), .key = QStringLiteral("island-growth-signature-close")});
    QObject::connect(close, &QAbstractButton::clicked, sheet, &QDialog::reject);
    // reject() ends in done(), which honours this attribute just as close() does. A caller that
    // keeps the returned pointer should therefore hold it in a QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and leaves the sheet window-modal, so the code after the call runs
    // before the user has closed it.
    sheet->open();
    return sheet;
}
