#pragma once

#include "design/controls/vantrel_dialog.h"
#include "features/ops/presentation/views/ops_controls.h"

#include <optional>

// A modal dialog of the console: the design system's card, `width` wide with its padding, whose
// body scrolls once it is taller than 560; a press beside the card or Escape closes it unanswered.
class OpsDialog final : public VantrelDialog {
    Q_OBJECT

public:
    OpsDialog(const QString &title, const QString &key, int width, QWidget *parent);

    [[nodiscard]] QVBoxLayout *body() const { return bodyLayout(); }
    using VantrelDialog::addAction;
    // A button in the action row; `result` (QDialog::Accepted or Rejected) closes the dialog with it,
    // none leaves the click to the caller.
    VantrelButton *addAction(const QString &text, OpsButtonKind kind, std::optional<int> result);
};
