/*
 * Turns the console's title, key and outer width into the options of VantrelDialog, makes the
 * dialog modal and maps console button kinds to the base class's. An action given a result ends
 * the dialog through done, while one without leaves it open until the caller's own handler acts.
 */
#include "features/ops/presentation/views/ops_dialog.h"

#include <algorithm>

namespace {

constexpr int kDialogBodyMaximum = 560; // taller content scrolls
constexpr int kDialogPadding = 24;      // of the dialog's card, inside its width

// `width` is the card's outer width, so both side paddings come off: 480 gives 480 - 48 = 432, and
// 48 or less gives 0.
VantrelDialog::Options opsDialogOptions(const QString &title, const QString &key, int width)
{
    return {.title = title,
            .key = key,
            .width = std::max(0, width - 2 * kDialogPadding),
            .dismissOnBackdrop = true,
            .scrolls = true,
            .maximumBodyHeight = kDialogBodyMaximum};
}

VantrelButton::Kind buttonKindOf(OpsButtonKind kind)
{
    switch (kind) {
    case OpsButtonKind::filled: return VantrelButton::Kind::primary;
    case OpsButtonKind::outlined: return VantrelButton::Kind::secondary;
    case OpsButtonKind::text: return VantrelButton::Kind::quiet;
    }
    return VantrelButton::Kind::secondary;
}

} // namespace

OpsDialog::OpsDialog(const QString &title, const QString &key, int width, QWidget *parent)
    : VantrelDialog(opsDialogOptions(title, key, width), parent)
{
    setModal(true);
}

VantrelButton *OpsDialog::addAction(const QString &text, OpsButtonKind kind, std::optional<int> result)
{
    VantrelButton *button = VantrelDialog::addAction({.text = text, .kind = buttonKindOf(kind)});
    if (result) {
        const int value = *result;
        connect(button, &QAbstractButton::clicked, this, [this, value] { done(value); });
    }
    return button;
}
