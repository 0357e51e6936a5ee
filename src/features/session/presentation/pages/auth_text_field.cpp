/*
 * Stacks a label row, a line edit and an error label in one column and styles them from the theme
 * in effect at the widget. refreshStyle turns the theme and the error state into a style sheet for
 * the line edit; it runs on polish, parent and palette changes, and when an error appears or goes.
 * The visibility toggle lies outside the layout, so placeToggle moves it after each resize.
 * Whether there is an error is read from the error label's text, not from a separate flag.
 */
#include "features/session/presentation/pages/auth_text_field.h"

#include "design/theme/vantrel_theme.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kLabelRowMinHeight = 24;
constexpr int kLabelRowWithButtonMinHeight = 48;
constexpr int kToggleSize = 36;
constexpr int kToggleIconSize = 20;
constexpr int kToggleInset = 6;
constexpr int kErrorGap = 4;
constexpr QMarginsF kFallbackPadding{16, 14, 16, 14};
constexpr double kFallbackRadius = 16;
constexpr QRgb kFallbackBorder = 0xFFBCD0E3;

// 0xFFBCD0E3 becomes "rgba(188, 208, 227, 255)": the alpha stays on the 0 to 255 scale.
QString css(QRgb value)
{
    const QColor c = QColor::fromRgba(value);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// One state of the border; the padding absorbs a wider border so the text never moves.
QString borderRule(const QString &selector, const VantrelBorderSide &side, const QMarginsF &padding, int extraRight)
{
    // Whole pixels and at least 1: a side of 1.5 is drawn as 2, one of 0 as 1.
    const int width = std::max(1, int(std::lround(side.width)));
    // A 2 px border gives a shift of 1, so a left padding of 16 becomes 15 and the text starts 17
    // px in, the same as with a 1 px border and 16.
    const int shift = width - 1;
    return QStringLiteral("QLineEdit%1 { border: %2px solid %3; padding: %4px %5px %6px %7px; }")
        .arg(selector)
        .arg(width)
        .arg(css(side.color))
        .arg(int(padding.top()) - shift)
        .arg(int(padding.right()) - shift + extraRight)
        .arg(int(padding.bottom()) - shift)
        .arg(int(padding.left()) - shift);
}

} // namespace

// The body has to read _options and not options, which has been moved from by then.
AuthTextField::AuthTextField(Options options, QWidget *parent) : QWidget(parent), _options(std::move(options))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    _labelRow = new QWidget(this);
    auto *row = new QHBoxLayout(_labelRow);
    row->setContentsMargins(0, 0, 0, 0);
    _label = new QLabel(_options.label, _labelRow);
    row->addWidget(_label, 1);
    _labelRow->setMinimumHeight(kLabelRowMinHeight);
    column->addWidget(_labelRow);

    _edit = new QLineEdit(this);
    _edit->setObjectName(_options.key);
    _edit->setPlaceholderText(_options.placeholder);
    _edit->setAccessibleName(_options.label);
    if (_options.maxLength > 0) {
        _edit->setMaxLength(_options.maxLength);
    }
    if (_options.email) {
        _edit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    }
    column->addWidget(_edit);
    connect(_edit, &QLineEdit::returnPressed, this, &AuthTextField::submitted);

    // The toggle is not added to the column because it has to lie over the right end of the line
    // edit. setObscured returns early while _toggle is null, so it is called after the button
    // exists; the icon colour it picks here is renewed on polish.
    if (_options.obscurable) {
        _toggle = new QToolButton(this);
        _toggle->setObjectName(_options.key + QStringLiteral("-visibility"));
        _toggle->setAutoRaise(true);
        _toggle->setCursor(Qt::PointingHandCursor);
        _toggle->setFixedSize(kToggleSize, kToggleSize);
        _toggle->setIconSize(QSize(kToggleIconSize, kToggleIconSize));
        connect(_toggle, &QToolButton::clicked, this, [this] { setObscured(!_obscured); });
        setObscured(true);
    }

    _error = new QLabel(this);
    _error->setObjectName(_options.key + QStringLiteral("-error"));
    _error->setWordWrap(true);
    _error->setContentsMargins(4, kErrorGap, 4, 0);
    _error->hide();
    column->addWidget(_error);
}

QString AuthTextField::text() const
{
    return _edit->text();
}

void AuthTextField::setText(const QString &text)
{
    _edit->setText(text);
}

// The text counts on the first call; later calls return the same button with its label unchanged.
// Once the button exists, setFieldEnabled and setLabelButtonVisible act on it as well.
AuthButton *AuthTextField::labelButton(const QString &text)
{
    if (_labelButton == nullptr) {
        _labelButton = new AuthButton(AuthButtonKind::text, text, _labelRow);
        static_cast<QHBoxLayout *>(_labelRow->layout())->addWidget(_labelButton);
        _labelRow->setMinimumHeight(kLabelRowWithButtonMinHeight);
    }
    return _labelButton;
}

void AuthTextField::setLabelButtonVisible(bool visible)
{
    if (_labelButton != nullptr) {
        _labelButton->setVisible(visible);
        _labelRow->setMinimumHeight(visible ? kLabelRowWithButtonMinHeight : kLabelRowMinHeight);
    }
}

// Does nothing on a field without a toggle, whose echo mode stays normal. Otherwise echo mode,
// hints, tooltip and icon are set again even when the state is the same, which event relies on to
// redraw the icon.
void AuthTextField::setObscured(bool obscured)
{
    if (_toggle == nullptr) {
        return;
    }
    _obscured = obscured;
    // Comes before the hints are read, because QLineEdit changes its own hints along with the echo
    // mode. Hints other than the two handled below are carried over.
    _edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    // Obscured text gets no predictive input: no smart dashes, quotes or suggestions.
    Qt::InputMethodHints hints = _edit->inputMethodHints() & ~(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    if (obscured) {
        hints |= Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
    }
    _edit->setInputMethodHints(hints);
    _toggle->setToolTip(obscured ? _options.showTooltip : _options.hideTooltip);
    _toggle->setAccessibleName(_toggle->toolTip());
    const QColor ink = QColor::fromRgba(VantrelTheme::of(this)->colorScheme.onSurface);
    _toggle->setIcon(AuthIcons::visibility(!obscured, ink, kToggleIconSize));
}

// Leaves the toggle as it is: a caller that wants the whole field locked calls setToggleEnabled
// too, as the account form does.
void AuthTextField::setFieldEnabled(bool enabled)
{
    _edit->setEnabled(enabled);
    if (_labelButton != nullptr) {
        _labelButton->setEnabled(enabled);
    }
}

void AuthTextField::setToggleEnabled(bool enabled)
{
    if (_toggle != nullptr) {
        _toggle->setEnabled(enabled);
    }
}

void AuthTextField::setErrorText(const std::optional<QString> &text)
{
    // Has to be taken before the text is replaced. The borders depend on whether there is an error
    // and not on its wording, so going from one error to another leaves the style sheet alone.
    const bool hadError = !_error->text().isEmpty();
    _error->setText(text.value_or(QString()));
    _error->setAccessibleName(_error->text());
    _error->setVisible(text.has_value());
    if (hadError != text.has_value()) {
        refreshStyle();
    }
}

// An empty string set as the error reads back as no error, the same test refreshStyle uses for the
// border.
std::optional<QString> AuthTextField::errorText() const
{
    if (_error->text().isEmpty()) {
        return std::nullopt;
    }
    return _error->text();
}

bool AuthTextField::event(QEvent *event)
{
    // A palette change tells of a theme installed above the field after it was polished (the
    // form is built before the panel takes it): its borders follow the theme now in effect.
    if (event->type() == QEvent::Polish || event->type() == QEvent::ParentChange
        || event->type() == QEvent::PaletteChange) {
        // Sets the sheet, fonts and palettes on the children and not on this widget, so handling a
        // palette change here does not cause another one for this widget.
        refreshStyle();
        // The state stays the same; the call is for the icon, whose colour comes from the theme.
        if (_toggle != nullptr) {
            setObscured(_obscured);
        }
    }
    return QWidget::event(event);
}

// The layout has already placed the line edit when this handler runs, so placeToggle reads its new
// geometry.
void AuthTextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeToggle();
}

void AuthTextField::placeToggle()
{
    if (_toggle == nullptr) {
        return;
    }
    // QRect::right() is left + width - 1, hence the + 1 below. For a line edit 300 px wide at x 0,
    // right is 299 and the toggle goes to 258, covering 258 to 293 and leaving the 6 px inset
    // free.
    const QRect box = _edit->geometry();
    _toggle->move(box.right() - kToggleInset - kToggleSize + 1, box.center().y() - kToggleSize / 2 + 1);
    _toggle->raise();
}

void AuthTextField::refreshStyle()
{
    const auto theme = VantrelTheme::of(this);
    const VantrelColorScheme &scheme = theme->colorScheme;
    const std::optional<VantrelInputStyle> &input = theme->inputDecoration;
    const QMarginsF padding = input ? input->contentPadding : kFallbackPadding;
    const double radius = input ? input->cornerRadius : kFallbackRadius;
    const VantrelBorderSide fallback{kFallbackBorder, 1};
    const bool error = !_error->text().isEmpty();
    const VantrelBorderSide errorSide{scheme.error, 1};
    const VantrelBorderSide focusedErrorSide{scheme.error, 1.5};

    VantrelBorderSide enabled = input && input->enabledBorder ? *input->enabledBorder : fallback;
    VantrelBorderSide focused = input && input->focusedBorder ? *input->focusedBorder : fallback;
    const VantrelBorderSide disabled = input && input->disabledBorder ? *input->disabledBorder : fallback;
    // An error replaces the normal and the focused border but not the disabled one. Where the
    // theme has no error borders, the error colour is used with 1 px, or 1.5 when focused, which
    // borderRule draws as 2.
    if (error) {
        enabled = input && input->errorBorder ? *input->errorBorder : errorSide;
        focused = input && input->focusedErrorBorder ? *input->focusedErrorBorder : focusedErrorSide;
    }
    // Keeps the text from running under the toggle: a right padding of 16 becomes 16 + 36 = 52.
    const int extraRight = _toggle != nullptr ? kToggleSize : 0;
    const QString fill = input && input->fill ? css(*input->fill) : css(scheme.surface);

    QString sheet = QStringLiteral("QLineEdit { background: %1; color: %2; border-radius: %3px; }")
                        .arg(fill, css(theme->textTheme.bodyLarge.color))
                        .arg(int(radius));
    // The rule without a pseudo-state is the base; the :focus and :disabled rules are more
    // specific and win while their state holds.
    sheet += borderRule(QString(), enabled, padding, extraRight);
    sheet += borderRule(QStringLiteral(":focus"), focused, padding, extraRight);
    sheet += borderRule(QStringLiteral(":disabled"), disabled, padding, extraRight);
    _edit->setStyleSheet(sheet);
    _edit->setFont(theme->font(theme->textTheme.bodyLarge));

    _label->setFont(theme->font(theme->textTheme.labelLarge));
    QPalette labelPalette = _label->palette();
    labelPalette.setColor(QPalette::WindowText, QColor::fromRgba(scheme.onSurface));
    _label->setPalette(labelPalette);

    _error->setFont(theme->font(theme->textTheme.bodySmall));
    QPalette errorPalette = _error->palette();
    errorPalette.setColor(QPalette::WindowText, QColor::fromRgba(scheme.error));
    _error->setPalette(errorPalette);
}
