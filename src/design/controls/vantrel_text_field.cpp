/*
 * Lays out a label, a painted box and a note row, and puts either a QLineEdit or a QPlainTextEdit
 * into the box, chosen once in the constructor by `lines`. Each change of the text refreshes the
 * counter and, in the plain-text editor, first the limit and the height. An edit by the user also
 * clears the error and emits textEdited. Focus and error meet in the box's state: setError and the
 * event filter both push the pair and read the half they did not change afresh, so neither undoes
 * the other.
 */
#include "design/controls/vantrel_text_field.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

namespace T = VantrelControlTokens;

constexpr int kIconSize = 20;
constexpr int kBoxPaddingX = 12;
// Height of the one-line box, and the band at the top of a taller box in which the icon is
// centred.
constexpr int kLineHeight = 44;
constexpr int kLabelGap = 6;
constexpr int kNoteGap = 4;

} // namespace

// The rounded box around the editor: its border follows focus and the error.
class VantrelTextField::Box final : public QWidget {
public:
    Box(std::optional<VantrelIcon> icon, QWidget *parent) : QWidget(parent), _icon(icon) {}

    // Repaints only when one of the two flags changes, so callers may push the state on each focus
    // event or error without checking first.
    void setState(bool focused, bool error)
    {
        if (focused != _focused || error != _error) {
            _focused = focused;
            _error = error;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on its path, so the box is inset by half the pen's width to keep the
        // stroke inside the widget: 0.8 on each side for 1.6, 0.5 for 1. An error wins over focus
        // in the colours below.
        const double width = _focused || _error ? 1.6 : 1;
        const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        QPainterPath shape;
        shape.addRoundedRect(box, T::fieldRadius, T::fieldRadius);
        painter.fillPath(shape, argb(isEnabled() ? T::glassFill : T::disabledFill));
        const QRgb border = _error ? T::error : (_focused ? T::accent : T::glassBorder);
        painter.setPen(QPen(argb(border), width));
        painter.drawPath(shape);
        if (_icon) {
            const QRgb ink = _error ? T::error : (_focused ? T::accent : T::mutedInk);
            // The icon keeps to the first 44 pixels: its top is (44 - 20) / 2 = 12 in the one-line
            // box and also in a higher one, so it stays at the first line instead of sinking to
            // the middle.
            VantrelIcons::paint(painter, *_icon, QRectF(kBoxPaddingX, (std::min(height(), kLineHeight) - kIconSize) / 2.0,
                                                        kIconSize, kIconSize),
                                argb(isEnabled() ? ink : T::disabledInk));
        }
    }

private:
    std::optional<VantrelIcon> _icon;
    bool _focused = false;
    bool _error = false;
};

VantrelTextField::VantrelTextField(Options options, QWidget *parent) : QWidget(parent), _options(std::move(options))
{
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!_options.label.isEmpty()) {
        VantrelTextStyle labelStyle = VantrelText::tinted(theme->textTheme.labelMedium, T::mutedInk);
        auto *label = new VantrelText(_options.label, labelStyle, this, 1);
        label->setObjectName(QStringLiteral("field-label"));
        column->addWidget(label);
        column->addSpacing(kLabelGap);
    }
    _box = new Box(_options.icon, this);
    auto *row = new QHBoxLayout(_box);
    // The box paints the icon itself, outside the layout, so the margin has to leave room for it:
    // 12 without an icon, 12 + 20 + 8 = 40 with one.
    const int leading = kBoxPaddingX + (_options.icon ? kIconSize + 8 : 0);
    row->setContentsMargins(leading, _options.lines > 1 ? 6 : 0, kBoxPaddingX - 2, _options.lines > 1 ? 6 : 0);
    const QFont font = theme->font(theme->textTheme.bodyLarge);
    const QString sheet = QStringLiteral("background: transparent; border: none; color: #29445F;"
                                         " selection-background-color: #C9E8FF; selection-color: #243447;");
    if (_options.lines > 1) {
        _plain = new QPlainTextEdit(_box);
        _plain->setObjectName(_options.key);
        _plain->setFont(font);
        _plain->setPlaceholderText(_options.placeholder);
        _plain->setTabChangesFocus(true);
        _plain->setFrameShape(QFrame::NoFrame);
        _plain->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(sheet));
        _plain->document()->setDocumentMargin(2);
        const int lineSpacing = QFontMetrics(font).lineSpacing();
        // Lines times spacing, plus 10 for the document margin of 2 above and below and some
        // slack: 3 lines at a spacing of 20 give 70. plainTextChanged uses the same formula; if
        // the two differed, the height would jump at the first change.
        _plain->setFixedHeight(_options.lines * lineSpacing + 10);
        _plain->installEventFilter(this);
        // QPlainTextEdit has no signal for user edits alone, so the focus decides: a change made
        // while the editor has it counts as the user's, and a setText on an unfocused field leaves
        // the error alone.
        connect(_plain, &QPlainTextEdit::textChanged, this, [this] {
            plainTextChanged();
            if (_plain->hasFocus()) {
                edited();
            }
        });
        row->addWidget(_plain);
    } else {
        _line = new QLineEdit(_box);
        _line->setObjectName(_options.key);
        _line->setFont(font);
        _line->setPlaceholderText(_options.placeholder);
        _line->setFrame(false);
        _line->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(sheet));
        if (_options.password) {
            _line->setEchoMode(QLineEdit::Password);
        }
        if (_options.maximumLength > 0) {
            _line->setMaxLength(_options.maximumLength);
        }
        // textChanged also fires for setText, so the counter follows both; textEdited below fires
        // only for the user's input, so setText neither clears the error nor emits the field's
        // signal.
        connect(_line, &QLineEdit::textChanged, this, [this] { updateCounter(); });
        _line->installEventFilter(this);
        _box->setFixedHeight(kLineHeight);
        connect(_line, &QLineEdit::textEdited, this, [this] { edited(); });
        row->addWidget(_line);
    }
    column->addWidget(_box);
    VantrelTextStyle noteStyle = VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk);
    _note = new VantrelText(_options.helper, noteStyle, this);
    _note->setObjectName(QStringLiteral("field-note"));
    column->addSpacing(kNoteGap);
    auto *noteRow = new QHBoxLayout();
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(8);
    noteRow->addWidget(_note, 1);
    if (_options.counter && _options.maximumLength > 0) {
        _counter = new VantrelText(QString(), noteStyle, this, 1);
        _counter->setObjectName(QStringLiteral("field-counter"));
        _counter->setAlignment(Qt::AlignRight);
        noteRow->addWidget(_counter, 0, Qt::AlignTop | Qt::AlignRight);
    }
    column->addLayout(noteRow);
    _note->setVisible(!_options.helper.isEmpty());
    // No change signal has fired yet, so the counter is filled here, as "0/20" for a maximum of
    // 20.
    updateCounter();
    // Focus given to the field goes to its editor, which must exist by now.
    setFocusProxy(editor());
}

QString VantrelTextField::counterText() const
{
    return _counter ? _counter->text() : QString();
}

void VantrelTextField::updateCounter()
{
    if (_counter) {
        _counter->setText(QString::number(text().size()) + u'/' + QString::number(_options.maximumLength));
    }
}

// Cuts what goes beyond the limit (a paste too) and lets the editor grow with its lines.
void VantrelTextField::plainTextChanged()
{
    if (_options.maximumLength > 0) {
        const QString full = _plain->toPlainText();
        if (full.size() > _options.maximumLength) {
            // setPlainText would emit textChanged and enter this method again. It also puts the
            // cursor at the start, so the cursor is moved to the end afterwards.
            const QSignalBlocker quiet(_plain);
            _plain->setPlainText(full.left(_options.maximumLength));
            QTextCursor cursor = _plain->textCursor();
            cursor.movePosition(QTextCursor::End);
            _plain->setTextCursor(cursor);
        }
    }
    // Besides skipping fields that don't grow, this keeps the bounds of the clamp in order:
    // `maxLines` is 0 by default, below `lines`.
    if (_options.maxLines > _options.lines) {
        const int lineSpacing = _plain->fontMetrics().lineSpacing();
        // The document layout of a QPlainTextEdit gives its height in lines, not pixels. With
        // `lines` 2, `maxLines` 5 and a spacing of 20, a text of 7 lines shows 5 (110 pixels) and
        // one of 1 line shows 2 (50 pixels).
        const int shown = std::clamp(int(std::ceil(_plain->document()->size().height())), _options.lines, _options.maxLines);
        _plain->setFixedHeight(shown * lineSpacing + 10);
    }
    updateCounter();
}

QWidget *VantrelTextField::editor() const
{
    // The constructor creates exactly one of the two editors, so the other pointer stays null for
    // the field's whole life.
    return _line ? static_cast<QWidget *>(_line) : static_cast<QWidget *>(_plain);
}

QString VantrelTextField::text() const
{
    return _line ? _line->text() : _plain->toPlainText();
}

void VantrelTextField::setText(const QString &text)
{
    if (_line) {
        _line->setText(text);
    } else {
        _plain->setPlainText(text);
    }
}

void VantrelTextField::setError(const QString &error)
{
    _error = error;
    const auto theme = VantrelTheme::of(this);
    VantrelTextStyle style = VantrelText::tinted(theme->textTheme.bodySmall, error.isEmpty() ? T::mutedInk : theme->colorScheme.error);
    _note->setTextStyle(style);
    // With no error the helper returns to the note, and with neither the note is hidden.
    _note->setText(error.isEmpty() ? _options.helper : error);
    _note->setVisible(!_note->text().isEmpty());
    _box->setState(editor()->hasFocus(), !error.isEmpty());
}

QString VantrelTextField::error() const
{
    return _error;
}

void VantrelTextField::edited()
{
    // The error goes before the signal is emitted, so a listener that validates and calls setError
    // in response keeps its new error.
    if (!_error.isEmpty()) {
        setError({});
    }
    emit textEdited();
}

bool VantrelTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == editor()) {
        switch (event->type()) {
        case QEvent::FocusIn:
        // The focus is read from the editor rather than from the event type, so one branch serves
        // both events.
        case QEvent::FocusOut: _box->setState(editor()->hasFocus(), !_error.isEmpty()); break;
        case QEvent::InputMethod:
            // A non-empty preedit string means a composition is open; an event with an empty one
            // closes it.
            _composing = !static_cast<QInputMethodEvent *>(event)->preeditString().isEmpty();
            break;
        default: break;
        }
    }
    // The filter only watches: the event goes on to the editor.
    return QWidget::eventFilter(watched, event);
}

void VantrelTextField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // The box chooses its fill and icon ink by isEnabled() while painting, so the new state
        // needs a repaint.
        _box->update();
    }
    QWidget::changeEvent(event);
}
