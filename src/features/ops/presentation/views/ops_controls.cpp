/*
 * Supplies the panel's shared controls: buttons, labels, a divider, a choice box, single-line and
 * multi-line text fields, a collapsible section and a yes/no dialog. The factory functions read
 * fonts from the theme of the parent they are given and return widgets owned by that parent. The
 * widget classes hook up their inner Qt control's signals in the constructor, so counter, height
 * and open state follow edits made by the user and by code alike. Colours reach the style sheets
 * through one conversion function.
 */
#include "features/ops/presentation/views/ops_controls.h"

#include "features/ops/presentation/views/ops_dialog.h"

#include "base/async/outcome.h"
#include "design/controls/dialog_answer.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"
#include "features/ops/presentation/views/ops_icons.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The panel controls' look: the HUD accent blue, radius 14, 40 high.
constexpr QRgb kAccent = 0xFF2C72B1;
constexpr QRgb kAccentDeep = 0xFF235F96;
constexpr QRgb kInk = kVantrelInk;
constexpr QRgb kGlassFill = 0xFFF8FCFF;
// QRgb is 0xAARRGGBB, so the leading C4 makes this border translucent: alpha 196 of 255.
constexpr QRgb kGlassBorder = 0xC4C5DDEF;
constexpr QRgb kDisabledFill = 0xFFE3EAF1;
constexpr QRgb kDisabledInk = 0xFF98A9B9;
constexpr int kRadius = 14;
constexpr int kHeight = 40;
constexpr int kIconSize = 18;

// arg() fills the lowest-numbered marker left, so the order of the calls has to follow the numbers
// in the sheet. For the filled kind, %1 is the accent, %2 the radius and %3 to %5 the hover and
// disabled colours.
QString buttonSheet(OpsButtonKind kind)
{
    switch (kind) {
    case OpsButtonKind::filled:
        return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: %2px;"
                              " padding: 0 16px; }"
                              "QPushButton:hover { background: %3; }"
                              "QPushButton:disabled { background: %4; color: %5; }")
            .arg(opsCssColor(kAccent))
            .arg(kRadius)
            .arg(opsCssColor(kAccentDeep), opsCssColor(kDisabledFill), opsCssColor(kDisabledInk));
    case OpsButtonKind::outlined:
        return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                              " padding: 0 16px; }"
                              "QPushButton:hover { background: %5; }"
                              "QPushButton:disabled { color: %6; border-color: %7; }")
            .arg(opsCssColor(kGlassFill), opsCssColor(kAccent), opsCssColor(withOpacity(kAccent, 0.45)))
            .arg(kRadius)
            .arg(opsCssColor(withOpacity(kAccent, 0.08)), opsCssColor(kDisabledInk), opsCssColor(kDisabledFill));
    case OpsButtonKind::text:
        return QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: %2px;"
                              " padding: 0 10px; }"
                              "QPushButton:hover { background: %3; }"
                              "QPushButton:disabled { color: %4; }")
            .arg(opsCssColor(kAccent))
            .arg(kRadius)
            .arg(opsCssColor(withOpacity(kAccent, 0.08)), opsCssColor(kDisabledInk));
    }
    // Reached only by a value with no case above; the empty sheet leaves the button unstyled.
    return {};
}

// Keeps the icon in the text colour of the button's state.
class IconFollower final : public QObject {
public:
    // The button is also the parent, so the follower is deleted with it and its raw pointer stays
    // valid while it receives events.
    IconFollower(QPushButton *button, OpsIconName icon, QColor enabled, QColor disabled)
        : QObject(button), _button(button), _icon(icon), _enabled(enabled), _disabled(disabled)
    {
        button->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends this event after the state has changed, also when an ancestor is enabled or
        // disabled, so isEnabled() in apply() already gives the new state.
        if (watched == _button && event->type() == QEvent::EnabledChange)
            apply();
        // Only watches: returning true would keep the event from the button itself.
        return false;
    }

private:
    void apply() { _button->setIcon(opsIcon(_icon, _button->isEnabled() ? _enabled : _disabled, kIconSize)); }

    QPushButton *_button;
    OpsIconName _icon;
    QColor _enabled;
    QColor _disabled;
};

} // namespace

QString opsCssColor(QRgb color)
{
    // Alpha is written on the 0 to 255 scale that Qt style sheets accept: 0xC4C5DDEF becomes
    // rgba(197,221,239,196).
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(color)).arg(qGreen(color)).arg(qBlue(color)).arg(qAlpha(color));
}

QString opsPlainTooltip(const QString &text)
{
    // The paragraph makes Qt treat the tooltip as rich text whatever it holds, and the escaping
    // shows markup literally: "a<b" appears as typed. "pre" keeps spaces and line breaks and stops
    // automatic wrapping.
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QPushButton *opsButton(const QString &text, OpsButtonKind kind, std::optional<OpsIconName> icon, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    const auto theme = VantrelTheme::of(parent);
    button->setFont(theme->font(theme->textTheme.labelLarge));
    button->setMinimumHeight(kHeight);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(buttonSheet(kind));
    if (icon) {
        button->setIconSize(QSize(kIconSize, kIconSize));
        // Style sheet colours do not reach the icon's pixmap, so the icon gets its own enabled and
        // disabled colours, white on the filled kind to match its text.
        new IconFollower(button, *icon, kind == OpsButtonKind::filled ? QColor(Qt::white) : argb(kAccent),
                         argb(kDisabledInk));
    }
    return button;
}

QToolButton *opsIconButton(OpsIconName icon, const QString &label, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(opsIcon(icon, argb(kInk), 22));
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(kHeight, kHeight);
    button->setToolTip(opsPlainTooltip(label));
    // The button shows no text, so the label is given to screen readers here, without the
    // tooltip's markup.
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; }"
                                         "QToolButton:hover { background: %2; }")
                              .arg(kRadius)
                              .arg(opsCssColor(withOpacity(kAccent, 0.08))));
    return button;
}

QLabel *opsText(const QString &text, const VantrelTextStyle &style, QWidget *parent, int lines)
{
    QLabel *label = themedTextLine(text, style, *VantrelTheme::of(parent), parent, lines);
    // QLabel would otherwise guess the format and could render text that looks like HTML.
    label->setTextFormat(Qt::PlainText);
    // Selectable text makes the label take mouse presses; a clickable parent has to undo this, as
    // OpsExpandable does.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QFrame *opsDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    const auto theme = VantrelTheme::of(parent);
    // Takes the first colour that is set: the divider colour, then the outline variant, then the
    // outline, which needs no fallback.
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(opsCssColor(theme->dividerColor.value_or(theme->colorScheme.outlineVariant.value_or(
                                theme->colorScheme.outline)))));
    return line;
}

QComboBox *opsChoice(QWidget *parent)
{
    auto *choice = new QComboBox(parent);
    const auto theme = VantrelTheme::of(parent);
    choice->setFont(theme->font(theme->textTheme.bodyMedium));
    choice->setMinimumHeight(kHeight);
    // Callers add their items after this returns, so the width has to follow the contents.
    choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const QRgb surface = theme->colorScheme.surfaceContainerLow.value_or(theme->colorScheme.surface);
    choice->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: none; border-radius: 12px;"
                                         " padding: 0 12px; }"
                                         "QComboBox:disabled { color: %3; }"
                                         "QComboBox::drop-down { border: none; width: 28px; }")
                              .arg(opsCssColor(surface), opsCssColor(kInk), opsCssColor(kDisabledInk)));
    return choice;
}

OpsTextField::OpsTextField(const QString &label, const QString &key, QWidget *parent, int maximumLength)
    : QWidget(parent), _edit(new QLineEdit(this)), _maximumLength(maximumLength)
{
    const auto theme = VantrelTheme::of(parent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(opsText(label, theme->textTheme.labelMedium, this, 1));
    _edit->setObjectName(key);
    _edit->setAccessibleName(label);
    _edit->setFont(theme->font(theme->textTheme.bodyLarge));
    _edit->setMinimumHeight(kHeight + 4);
    _edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: %4px; padding: 0 12px; }"
                                        "QLineEdit:focus { border-color: %5; }"
                                        "QLineEdit:disabled { color: %6; background: %7; }")
                             .arg(opsCssColor(kGlassFill), opsCssColor(kInk), opsCssColor(kGlassBorder))
                             .arg(kRadius)
                             .arg(opsCssColor(kAccent), opsCssColor(kDisabledInk), opsCssColor(kDisabledFill)));
    layout->addWidget(_edit);
    // A limit of 0 or less means none: no cap is set and no counter is made.
    if (maximumLength > 0) {
        _edit->setMaxLength(maximumLength);
        _counter = opsText(QString(), theme->textTheme.bodySmall, this, 1);
        _counter->setAlignment(Qt::AlignRight);
        layout->addWidget(_counter);
        connect(_edit, &QLineEdit::textChanged, this, &OpsTextField::updateCounter);
        updateCounter();
    }
}

QString OpsTextField::text() const
{
    return _edit->text();
}

void OpsTextField::setText(const QString &text)
{
    _edit->setText(text);
}

void OpsTextField::updateCounter()
{
    // size() counts UTF-16 units, as the limit does: "abc" with a limit of 50 shows "3/50", and an
    // emoji outside the basic plane adds 2.
    if (_counter)
        _counter->setText(QStringLiteral("%1/%2").arg(_edit->text().size()).arg(_maximumLength));
}

OpsTextArea::OpsTextArea(Options options, QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _edit(new QPlainTextEdit(this))
{
    const auto theme = VantrelTheme::of(parent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (!_options.label.isEmpty())
        layout->addWidget(opsText(_options.label, theme->textTheme.labelMedium, this, 1));
    _edit->setObjectName(_options.key);
    _edit->setAccessibleName(_options.label);
    _edit->setPlaceholderText(_options.hint);
    // Tab moves on to the next field instead of putting a tab into the text.
    _edit->setTabChangesFocus(true);
    _edit->setFont(theme->font(theme->textTheme.bodyLarge));
    _edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 14px; padding: 4px 8px; }"
                                        "QPlainTextEdit:focus { border-color: %4; }"
                                        "QPlainTextEdit:disabled { color: %5; background: %6; }")
                             .arg(opsCssColor(kGlassFill), opsCssColor(kInk), opsCssColor(kGlassBorder), opsCssColor(kAccent),
                                  opsCssColor(kDisabledInk), opsCssColor(kDisabledFill)));
    layout->addWidget(_edit);
    // The counter is optional, but the limit holds without it, because follow() does the cutting.
    if (_options.counter && _options.maximumLength > 0) {
        _counter = opsText(QString(), theme->textTheme.bodySmall, this, 1);
        _counter->setAlignment(Qt::AlignRight);
        layout->addWidget(_counter);
    }
    // follow() runs first, so listeners get text already cut. Its own replacement fires this
    // handler again, and the flag keeps that inner pass silent, which leaves one signal per edit.
    connect(_edit, &QPlainTextEdit::textChanged, this, [this] {
        follow();
        if (!_cutting)
            emit textChanged(text());
    });
    // No edit has happened yet, so the first count and height are set here.
    follow();
}

QString OpsTextArea::text() const
{
    return _edit->toPlainText();
}

void OpsTextArea::setText(const QString &text)
{
    _edit->setPlainText(text);
}

// Cuts the text to its limit, counts it and fits the box to its lines.
void OpsTextArea::follow()
{
    // QPlainTextEdit has no length limit of its own. With a limit of 5, pasting "abcdefg" replaces
    // the text with "abcde"; the nested call sees the flag and only counts and resizes.
    if (_options.maximumLength > 0 && _edit->toPlainText().size() > _options.maximumLength && !_cutting) {
        _cutting = true;
        _edit->setPlainText(_edit->toPlainText().left(_options.maximumLength));
        // setPlainText() puts the cursor at the start, which would make further typing go in front
        // of the text.
        _edit->moveCursor(QTextCursor::End);
        _cutting = false;
    }
    if (_counter)
        _counter->setText(QStringLiteral("%1/%2").arg(_edit->toPlainText().size()).arg(_options.maximumLength));
    int lines = 0;
    // Counts wrapped lines, not just paragraphs. A block without a finished layout may report 0
    // lines and still counts as one.
    for (QTextBlock block = _edit->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    // std::clamp needs its lower bound not above the upper, so a maximum below the minimum is
    // raised to it: with 2 and 6, nine lines show as 6.
    const int shown = std::clamp(lines, _options.minLines, std::max(_options.minLines, _options.maxLines));
    // Frame and document margin count at top and bottom, and the 8 equals the style sheet's 4px
    // padding on both sides. With a frame of 1, a margin of 4 and six lines of 20, the height is
    // 120 + 18 = 138.
    const int frame = 2 * (_edit->frameWidth() + int(_edit->document()->documentMargin())) + 8;
    const int height = shown * _edit->fontMetrics().lineSpacing() + frame;
    // Both are compared because a layout may have given the box this height by chance without it
    // being fixed.
    if (height == _edit->height() && _edit->minimumHeight() == height)
        return;
    _edit->setFixedHeight(height); // a dialog holding the field follows its layout
}

OpsExpandable::OpsExpandable(Options options, QWidget *body, QWidget *parent)
    : QWidget(parent), _header(new QPushButton(this)), _chevron(new QLabel(_header)), _body(body)
{
    const auto theme = VantrelTheme::of(parent);
    setObjectName(options.key);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _header->setObjectName(options.key + QStringLiteral("-toggle"));
    _header->setCheckable(true);
    _header->setAccessibleName(options.title);
    _header->setCursor(Qt::PointingHandCursor);
    _header->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; border-radius: %1px; }"
                                          "QPushButton:hover { background: %2; }")
                               .arg(kRadius)
                               .arg(opsCssColor(withOpacity(kAccent, 0.06))));
    auto *row = new QHBoxLayout(_header);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    if (options.leading) {
        auto *glyph = new QLabel(_header);
        glyph->setPixmap(opsIcon(*options.leading, options.leadingColor, 24).pixmap(24, 24));
        glyph->setFixedSize(24, 24);
        row->addWidget(glyph);
    }
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    QLabel *title = opsText(options.title, theme->textTheme.titleSmall, _header, 2);
    title->setObjectName(options.key + QStringLiteral("-title"));
    texts->addWidget(title);
    if (!options.subtitle.isEmpty()) {
        QLabel *subtitle = opsText(options.subtitle, theme->textTheme.bodyMedium, _header, 2);
        subtitle->setObjectName(options.key + QStringLiteral("-subtitle"));
        texts->addWidget(subtitle);
    }
    row->addLayout(texts, 1);
    _chevron->setFixedSize(24, 24);
    row->addWidget(_chevron);
    // The header is pressed as a whole: its texts do not take the mouse.
    for (QLabel *label : _header->findChildren<QLabel *>()) {
        // Has to run after the row is filled, since findChildren() sees only labels that exist by
        // then; it reverses the selection opsText() turned on.
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    layout->addWidget(_header);
    // The section takes ownership of the body, whatever parent it was built with.
    body->setParent(this);
    layout->addWidget(body);
    const auto showChevron = [chevron = _chevron](bool open) {
        // One glyph serves both states: turned by 180 degrees it points up for an open section.
        const QPixmap down = opsIcon(OpsIconName::expandMore, argb(kInk), 24).pixmap(24, 24);
        chevron->setPixmap(open ? down.transformed(QTransform().rotate(180)) : down);
    };
    connect(_header, &QPushButton::toggled, this, [this, showChevron](bool open) {
        _body->setVisible(open);
        showChevron(open);
        emit toggled(open);
    });
    // toggled fires only on a change, so a section that starts closed gets no signal, and the two
    // calls below set its body and chevron directly.
    _header->setChecked(options.open);
    _body->setVisible(options.open);
    showChevron(options.open);
}

bool OpsExpandable::isOpen() const
{
    return _header->isChecked();
}

void OpsExpandable::setOpen(bool open)
{
    // Goes through the header's checked state, so code and clicks share one path; setting the
    // present state again emits nothing.
    _header->setChecked(open);
}

QAbstractButton *OpsExpandable::header() const
{
    return _header;
}

QCoro::Task<bool> opsConfirm(QWidget *context, OpsConfirmation confirmation)
{
    // A null context is allowed and gives the dialog no parent window.
    auto *dialog = new OpsDialog(confirmation.title, confirmation.key, 440, context ? context->window() : nullptr);
    const auto theme = VantrelTheme::of(dialog);
    QLabel *message = opsText(confirmation.message, theme->textTheme.bodyMedium, dialog);
    message->setObjectName(QStringLiteral("ops-confirm-message"));
    dialog->body()->addWidget(message);
    dialog->addAction(confirmation.cancel, OpsButtonKind::text, QDialog::Rejected)
        ->setObjectName(QStringLiteral("ops-confirm-cancel"));
    dialog->addAction(confirmation.confirm, OpsButtonKind::filled, QDialog::Accepted)
        ->setObjectName(QStringLiteral("ops-confirm-accept"));
    const int result = co_await openForResult(dialog);
    // Any result other than Accepted, such as closing with Escape, counts as a refusal.
    co_return result == QDialog::Accepted;
}
