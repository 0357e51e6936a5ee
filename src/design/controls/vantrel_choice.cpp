/*
 * Wraps a combo box whose items show a text and carry a string value as item data. setEntries()
 * fills it and picks the current value, value() reads that back, and a pick by the user goes out
 * as chosen() with the value, not the index.
 */
#include "design/controls/vantrel_choice.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

// Gives #AARRGGBB, which style sheets accept, so translucent fills keep their alpha.
QString hex(QRgb rgba)
{
    return QColor::fromRgba(rgba).name(QColor::HexArgb);
}

QString boxStyle()
{
    return QStringLiteral("QComboBox { background: %1; border: 1px solid %2; border-radius: %3px; padding: 0 12px;"
                          " min-height: 40px; color: %4; }"
                          "QComboBox:disabled { background: %5; color: %6; }"
                          "QComboBox::drop-down { border: none; width: 28px; }"
                          "QComboBox QAbstractItemView { background: %1; border: 1px solid %2; color: %4;"
                          " selection-background-color: %7; selection-color: %4; }")
        .arg(hex(T::glassFill), hex(T::glassBorder), QString::number(int(T::fieldRadius)), hex(T::ink),
             hex(T::disabledFill), hex(T::disabledInk), hex(T::paleBlue));
}

} // namespace

VantrelChoice::VantrelChoice(Options options, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (!options.label.isEmpty()) {
        const auto theme = VantrelTheme::of(this);
        auto *label = new VantrelText(options.label, VantrelText::tinted(theme->textTheme.labelMedium, T::mutedInk), this);
        column->addWidget(label);
    }
    _box = new QComboBox(this);
    _box->setObjectName(options.key);
    _box->setStyleSheet(boxStyle());
    // The width hint comes from the 8 characters below, not the longest entry, so a long text does
    // not widen the form.
    _box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _box->setMinimumContentsLength(8);
    _box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(_box);
    // activated comes from a user's pick, not from setCurrentIndex(), so filling the box reports
    // no choice.
    connect(_box, &QComboBox::activated, this, [this](int index) {
        if (_filling || index < 0)
            return;
        const QVariant data = _box->itemData(index);
        if (data.isValid())
            emit chosen(data.toString());
    });
}

void VantrelChoice::setEntries(const QList<Entry> &entries, const std::optional<QString> &value, const QString &hint)
{
    _filling = true;
    _hint = hint;
    _box->clear();
    _box->setPlaceholderText(hint);
    for (const Entry &entry : entries)
        _box->addItem(entry.second, entry.first);
    // Set even without a value, since a combo box may make its first added item current. A value
    // not among the entries gives -1 from findData(), which shows the hint just as no value does.
    _box->setCurrentIndex(value ? _box->findData(*value) : -1);
    _filling = false;
}

std::optional<QString> VantrelChoice::value() const
{
    const int index = _box->currentIndex();
    if (index < 0)
        return std::nullopt;
    return _box->itemData(index).toString();
}

// Acts like a user's pick: setCurrentIndex() does not send activated, so it is emitted by hand and
// reaches chosen() through the handler above. An unknown value changes nothing and emits nothing.
void VantrelChoice::choose(const QString &value)
{
    const int index = _box->findData(value);
    if (index < 0)
        return;
    _box->setCurrentIndex(index);
    emit _box->activated(index);
}
