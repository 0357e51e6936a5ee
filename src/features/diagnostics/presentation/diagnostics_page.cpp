/*
 * Shows the diagnostics sources as text lines and buttons, and copies the export to the clipboard.
 * The constructor builds the frame of shell, scroll area and panel once; `_rebuild` then empties
 * and refills the panel, at construction, on a change in the account events, when the voice
 * section is toggled, and at the start and end of a copy. Widgets inside the panel are therefore
 * short-lived, and state that must survive, such as `_copying` and `_voiceStagesExpanded`, is kept
 * in the page. Coroutines hold a guarded pointer, because the page can be destroyed while they
 * wait.
 */
#include "features/diagnostics/presentation/diagnostics_page.h"

#include "shared/json/json.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"
#include "core/diagnostics/auth_diagnostics.h"
#include "core/network/vantrel_api_client.h"
#include "design/shell/vant_panel.h"
#include "design/shell/vantrel_message_bar.h"
#include "design/shell/vantrel_shell.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/elided_label.h"
#include "design/widgets/themed_text_line.h"
#include "design/widgets/vantrel_icons.h"
#include "features/diagnostics/diagnostics_export_builder.h"
#include "features/diagnostics/screen_share_diagnostics.h"
#include "core/livekit/voice_runtime_provider.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kPanelMaxWidth = 560;
constexpr int kLineGap = 8;
constexpr int kMaxAuthEvents = 10;

// Writes the colour as style-sheet text with alpha from 0 to 255: 0xFF102030 becomes
// "rgba(16,32,48,255)".
QString rgba(QRgb color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(qRed(color))
        .arg(qGreen(color))
        .arg(qBlue(color))
        .arg(qAlpha(color));
}

// The pixmap has 48 by 48 pixels at a ratio of 2, so the drawing below uses 24 by 24 coordinates
// and stays sharp on dense screens. The rounded rectangle is the front sheet; the open line is the
// visible edge of the sheet behind it.
QIcon copyIcon(const QColor &color)
{
    constexpr int size = 24;
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.8));
    painter.drawRoundedRect(QRectF(8, 8, 11, 13), 2, 2);
    painter.drawPolyline(QPolygonF({QPointF(5, 16), QPointF(5, 4), QPointF(15, 4)}));
    return QIcon(pixmap);
}

// Each style value the theme leaves unset falls back on its own: the primary colour for the text,
// a 1 px outline-coloured border, and a radius of 20.
QPushButton *outlinedButton(const QString &text, const QIcon &icon, const VantrelTheme &theme, QWidget *parent)
{
    auto *button = new QPushButton(icon, text, parent);
    const VantrelButtonStyle style = theme.outlinedButton.value_or(VantrelButtonStyle{});
    const QRgb foreground = style.foreground.value_or(theme.colorScheme.primary);
    const VantrelBorderSide border = style.border.value_or(VantrelBorderSide{theme.colorScheme.outline, 1});
    const double radius = style.cornerRadius.value_or(20);
    button->setFont(theme.font(theme.textTheme.labelLarge));
    button->setMinimumSize(style.minimumSize.toSize());
    button->setCursor(Qt::PointingHandCursor);
    // Hover and disabled colours keep the foreground's red, green and blue and replace its alpha:
    // 0x14 is 20 of 255, about 8 %, and 0x61 is 97 of 255, about 38 %. `%6` occurs twice and one
    // `arg` call fills both places.
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: %2px solid %3;"
                                         " border-radius: %4px; padding: 0 16px; }"
                                         "QPushButton:hover { background: %5; }"
                                         "QPushButton:disabled { color: %6; border-color: %6; }")
                              .arg(rgba(foreground))
                              .arg(border.width)
                              .arg(rgba(border.color))
                              .arg(radius)
                              .arg(rgba((foreground & 0x00FFFFFF) | 0x14000000))
                              .arg(rgba((foreground & 0x00FFFFFF) | 0x61000000)));
    return button;
}

} // namespace

// Builds both arrangements up front with the same key and value; a resize only switches which of
// them is visible.
DiagnosticsLine::DiagnosticsLine(const QString &key, const QString &value, QWidget *parent) : QWidget(parent)
{
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, kLineGap);
    outer->setSpacing(0);

    _row = new QWidget(this);
    auto *row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto *rowKey = new QLabel(key, _row);
    rowKey->setObjectName(QStringLiteral("diagnostics-line-key"));
    // Stretch 1 against 0 for the value gives the spare width to the key and pushes the value to
    // the right edge.
    row->addWidget(rowKey, 1);
    auto *rowValue = new ElidedLabel(value, _row);
    rowValue->setObjectName(QStringLiteral("diagnostics-line-value"));
    rowValue->setFont(theme->font(theme->textTheme.titleSmall));
    rowValue->setColor(QColor::fromRgba(theme->textTheme.titleSmall.color));
    row->addWidget(rowValue, 0);
    outer->addWidget(_row);

    _column = new QWidget(this);
    auto *column = new QVBoxLayout(_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(themedTextLine(key, theme->textTheme.bodySmall, *theme, _column));
    auto *columnValue = new QLabel(value, _column);
    columnValue->setObjectName(QStringLiteral("diagnostics-line-value"));
    columnValue->setWordWrap(true);
    columnValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(columnValue);
    outer->addWidget(_column);
    // The starting visibility has to match `_stacked == false`, because `_applyWidth` does nothing
    // while the mode stays the same. Without this, a line that starts wide would show both
    // arrangements.
    _column->hide();
}

void DiagnosticsLine::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _applyWidth(event->size().width());
}

void DiagnosticsLine::_applyWidth(int width)
{
    // A width of 379 stacks the line; 380 keeps it in one row.
    const bool stacked = width < rowMinWidth;
    // Showing or hiding a child starts another layout pass, so visibility is touched only when the
    // mode really changes.
    if (stacked == _stacked) {
        return;
    }
    _stacked = stacked;
    _row->setVisible(!stacked);
    _column->setVisible(stacked);
}

AuthDiagnosticLine::AuthDiagnosticLine(const AuthDiagnosticEvent &event, QWidget *parent) : QWidget(parent)
{
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, kLineGap);
    _label = themedTextLine(lineText(event), theme->textTheme.bodySmall, *theme, this);
    // Keeps each event on a single line, however long its codes are.
    _label->setWordWrap(false);
    layout->addWidget(_label);
}

// The time is converted to UTC, so lines recorded under different local times can be compared
// directly. Without a request id its separator is left out too, and the line ends at the safe
// code.
QString AuthDiagnosticLine::lineText(const AuthDiagnosticEvent &event)
{
    QString line = event.time.toUTC().toString(Qt::ISODateWithMs) + QStringLiteral("  ") + event.operation +
                   QStringLiteral("  ") + event.safeCode;
    if (event.requestId) {
        line += QStringLiteral("  ") + *event.requestId;
    }
    return line;
}

// A resize can change how the texts wrap, and a layout request follows a change of content; either
// can alter the height needed. The event is only observed: the base result is returned, so the
// body still receives it.
bool DiagnosticsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _body && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        fitBodyHeight();
    }
    return QWidget::eventFilter(watched, event);
}

void DiagnosticsPage::fitBodyHeight()
{
    QLayout *layout = _body->layout();
    // Wrapped labels make the layout's height depend on its width, so the height is asked for at
    // the body's present width. The plain size hint serves when nothing in the layout wraps.
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(_body->width())
                                                   : layout->totalSizeHint().height();
    // Setting the minimum height can cause another layout request, which comes back here through
    // the event filter. The comparison ends that cycle once the height has settled.
    if (_body->minimumHeight() != needed) {
        _body->setMinimumHeight(needed);
    }
}

QString AuthDiagnosticLine::text() const
{
    return _label->text();
}

DiagnosticsPage::DiagnosticsPage(DiagnosticsSources sources, QWidget *parent)
    : QWidget(parent), _sources(std::move(sources))
{
    setWindowTitle(QStringLiteral("客户端诊断"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The back action holds a guarded pointer instead of `this`, so calling it after the page is
    // gone does nothing.
    auto *shell = new VantrelShell({.title = QStringLiteral("客户端诊断"),
                                    .subtitle = QStringLiteral("只显示安全环境信息"),
                                    .backAction = [guard = QPointer<DiagnosticsPage>(this)] {
                                        if (guard) {
                                            emit guard->backRequested();
                                        }
                                    },
                                    .backEnabled = true},
                                   this);
    shell->setObjectName(QStringLiteral("diagnostics-shell"));
    outer->addWidget(shell);

    auto *scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 24, 24, 24);
    bodyLayout->setSpacing(24);
    _panelContent = new QWidget();
    // `_rebuild` clears and refills this layout only; the shell, scroll area and panel around it
    // stay for the life of the page.
    _content = new QVBoxLayout(_panelContent);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(16);
    auto *panel = new VantPanel(_panelContent);
    panel->setMaximumWidth(kPanelMaxWidth);
    // The panel may grow sideways up to its maximum width but gets no taller than its size hint;
    // the stretch at the end of the body layout takes the remaining height.
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // Centred and as wide as allowed: the side stretches take only what the maximum leaves (an
    // aligned item would get no more than its size hint).
    auto *row = new QHBoxLayout;
    // With a body 1048 px wide, the margins leave 1000: the panel stops at 560 and the two sides
    // share the other 440, 220 each. In a narrow window the 1000 to 1 stretch leaves the sides
    // almost nothing.
    row->addStretch(1);
    row->addWidget(panel, 1000);
    row->addStretch(1);
    bodyLayout->addLayout(row);
    bodyLayout->addStretch(1);
    scroll->setWidget(body);
    // setWidget turns the body's background on; the shell's page tone shows through instead.
    body->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    shell->setBody(scroll);
    // The scroll area sizes the body to its minimum, which ignores how tall the wrapped texts
    // become at the body's width; the body is held at that height instead of being squeezed.
    _body = body;
    body->installEventFilter(this);

    // Without an auth object the page shows no account events and has no signal to follow. `this`
    // as the receiver ends the connection when the page is destroyed.
    if (_sources.auth) {
        connect(_sources.auth.get(), &AuthDiagnostics::changed, this, &DiagnosticsPage::_rebuild);
    }
    _rebuild();
}

DiagnosticsPage::~DiagnosticsPage() = default;

// Uses the same two keys as the export, but "voiceEntry" is always written here, as an empty array
// when there is no API client. "voiceRuntime" appears only when a runtime exists.
QString DiagnosticsPage::_voiceStagesText() const
{
    Json root = Json::object();
    Json entries = Json::array();
    if (const auto api = _sources.existingApiClient()) {
        for (const Json &entry : api->voiceEntryDiagnostics()) {
            entries.push_back(entry);
        }
    }
    root["voiceEntry"] = std::move(entries);
    if (const auto voice = _sources.existingVoiceRuntime()) {
        Json attempts = Json::array();
        for (const Json &attempt : voice->connectionDiagnostics()) {
            attempts.push_back(attempt);
        }
        root["voiceRuntime"] = std::move(attempts);
    }
    return QString::fromStdString(root.dump(2));
}

// Discards the panel's widgets and creates them again from the current sources, so an optional
// part that has started since the last run now appears. Pointers to the old widgets must not be
// kept; `_copyButton` is assigned anew each time.
void DiagnosticsPage::_rebuild()
{
    // `takeAt` hands over the layout item but not the widget it refers to, so the two are released
    // separately. The loop ends when the layout is empty and `takeAt` returns null.
    while (QLayoutItem *item = _content->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr); // out of the page at once; deleted once control returns
            widget->deleteLater();
        }
        delete item;
    }
    QWidget *panel = _panelContent;
    const auto theme = VantrelTheme::of(panel);
    const VantrelTextTheme &text = theme->textTheme;

    _content->addWidget(themedTextLine(QStringLiteral("运行环境"), text.titleLarge, *theme, panel));
    for (const auto &[key, value] : _sources.client.toSafeMap()) {
        _content->addWidget(new DiagnosticsLine(key, value, panel));
    }

    const QList<AuthDiagnosticEvent> events = _sources.auth ? _sources.auth->entries() : QList<AuthDiagnosticEvent>();
    if (!events.isEmpty()) {
        _content->addWidget(themedTextLine(QStringLiteral("最近账号事件"), text.titleLarge, *theme, panel));
        // Walks back from the end of the list and stops at the cap: with 25 events it shows
        // indexes 24 down to 15.
        for (qsizetype i = events.size() - 1, shown = 0; i >= 0 && shown < kMaxAuthEvents; --i, ++shown) {
            _content->addWidget(new AuthDiagnosticLine(events.at(i), panel));
        }
    }

    if (const auto screens = _sources.existingScreenShareDiagnostics()) {
        _content->addWidget(themedTextLine(QStringLiteral("最近共享"), text.titleLarge, *theme, panel));
        _content->addWidget(
            themedTextLine(QStringLiteral("最近三次观看或分享的连接阶段会随诊断一并复制。"), text.bodyMedium, *theme, panel));
        // Newest first: what each attempt went through and how it ended.
        const Json record = screens->toSafeMap();
        // This refers into `record`, which is why the map is held in a named variable for the
        // whole loop. Lookups on a const value cannot add keys, so the optional "state" and
        // "failureCode" are tested with `contains` before they are read.
        const Json &attempts = record["attempts"];
        for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
            const Json &attempt = *it;
            // Joined with arrows in recorded order: stage "a", then stage "b" with state "up",
            // then failure code "x" reads "a → b:up → x".
            QStringList stages;
            for (const Json &event : attempt["events"]) {
                QString stage = QString::fromStdString(event["stage"].get<std::string>());
                if (event.contains("state")) {
                    stage += QStringLiteral(":") + QString::fromStdString(event["state"].get<std::string>());
                }
                stages.append(stage);
            }
            const Json &last = attempt["last"];
            // A failure code that is present but not a string, such as null, is skipped, since
            // `get<std::string>()` needs a string.
            if (last.contains("failureCode") && last["failureCode"].is_string()) {
                stages.append(QString::fromStdString(last["failureCode"].get<std::string>()));
            }
            // Any role other than "publisher" is labelled as watching. Attempt 2 of a publisher
            // gets the key "第2次分享".
            const bool publisher = attempt["role"] == "publisher";
            const QString key = QStringLiteral("第%1次%2").arg(attempt["attempt"].get<std::int64_t>())
                                    .arg(publisher ? QStringLiteral("分享") : QStringLiteral("观看"));
            auto *line = new DiagnosticsLine(key, stages.join(QStringLiteral(" → ")), panel);
            line->setObjectName(QStringLiteral("screen-share-attempt"));
            _content->addWidget(line);
        }
    }

    // Follows the same fallback as `outlinedButton`, so the drawn icons match the colour of the
    // button text.
    const QColor ink = QColor::fromRgba(theme->outlinedButton.value_or(VantrelButtonStyle{}).foreground.value_or(
        theme->colorScheme.primary));
    _copyButton = outlinedButton(QStringLiteral("复制诊断信息"), copyIcon(ink), *theme, panel);
    _copyButton->setObjectName(QStringLiteral("copy-diagnostics"));
    // The button is new after each rebuild, so its enabled state comes from the flag.
    // `copyDiagnostics` therefore rebuilds whenever it changes `_copying`.
    _copyButton->setEnabled(!_copying);
    connect(_copyButton, &QPushButton::clicked, this, [this] { async::spawn(copyDiagnostics()); });
    _content->addWidget(_copyButton, 0, Qt::AlignLeft);

    bool hasTimings = false;
    if (const auto api = _sources.existingApiClient()) {
        hasTimings = !api->voiceEntryDiagnostics().isEmpty();
    }
    const std::shared_ptr<VoiceRuntime> runtime = _sources.existingVoiceRuntime();
    // An API client counts only once it has recorded an entry, while a voice runtime is enough by
    // existing, even with no attempts yet.
    if (hasTimings || runtime) {
        auto *section = new QWidget(panel);
        section->setObjectName(QStringLiteral("voice-stages"));
        auto *sectionLayout = new QVBoxLayout(section);
        sectionLayout->setContentsMargins(0, 0, 0, 0);
        auto *toggle = new QToolButton(section);
        toggle->setObjectName(QStringLiteral("voice-stages-toggle"));
        toggle->setText(QStringLiteral("语音连接阶段"));
        toggle->setFont(theme->font(text.titleSmall));
        toggle->setCheckable(true);
        // Set before `toggled` is connected. In the other order, restoring the expanded state
        // would emit the signal and start a rebuild from within this one.
        toggle->setChecked(_voiceStagesExpanded);
        toggle->setAutoRaise(true);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setArrowType(_voiceStagesExpanded ? Qt::DownArrow : Qt::RightArrow);
        toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(toggle, &QToolButton::toggled, this, [guard = QPointer<DiagnosticsPage>(this)](bool expanded) {
            if (!guard) {
                return;
            }
            // Stored before the rebuild, because the new toggle, its arrow and the text below it
            // are all created from this flag.
            guard->_voiceStagesExpanded = expanded;
            // The old widgets are only deleted later, so the toggle survives its own signal.
            guard->_rebuild();
        });
        sectionLayout->addWidget(toggle);
        // The JSON text is produced only while the section is open. It is a snapshot that stays as
        // it is until the next rebuild.
        if (_voiceStagesExpanded) {
            auto *stages = new QLabel(_voiceStagesText(), section);
            stages->setObjectName(QStringLiteral("voice-stages-text"));
            stages->setFont(theme->font(text.bodySmall));
            stages->setWordWrap(true);
            stages->setTextInteractionFlags(Qt::TextSelectableByMouse);
            sectionLayout->addWidget(stages);
        }
        _content->addWidget(section);
    }

    // Decided when the page is rebuilt, not when the button is pressed. The click handler keeps
    // its own shared pointer to this runtime.
    if (runtime && runtime->canSimulateCurrentReconnect()) {
        auto *reconnect =
            outlinedButton(QStringLiteral("模拟当前语音重连"), VantrelIcons::icon(VantrelIcon::refresh, ink), *theme, panel);
        reconnect->setObjectName(QStringLiteral("simulate-voice-reconnect"));
        connect(reconnect, &QPushButton::clicked, this, [this, runtime] {
            // The page and the runtime are passed as parameters instead of captures: parameters
            // are copied into the coroutine's frame, while captures would go away with the
            // temporary lambda at the end of this statement. The shared pointer keeps the runtime
            // alive during the wait, and the guard tells whether the page is still there.
            async::spawn([](QPointer<DiagnosticsPage> guard, std::shared_ptr<VoiceRuntime> target) -> QCoro::Task<void> {
                const auto outcome = co_await async::attempt(target->simulateCurrentReconnect());
                if (outcome.failed()) {
                    // Logged whether or not the page still exists; only the message needs the
                    // page. Success shows no message.
                    safeDebugLog("diagnostics-voice-reconnect", outcome.error());
                    if (guard) {
                        guard->_showMessage(QStringLiteral("本次重连诊断未发出"));
                    }
                }
            }(QPointer<DiagnosticsPage>(this), runtime));
        });
        _content->addWidget(reconnect, 0, Qt::AlignLeft);
    }

    _content->addWidget(themedTextLine(QStringLiteral("复制版本和场景诊断信息，方便反馈问题；不包含账号或岛屿内容。"),
                                    text.bodySmall, *theme, panel));
    _content->addWidget(themedTextLine(
        QStringLiteral("这里不会显示 JWT、Supabase token、LiveKit token、storage key、signed URL 或 raw audio。"),
        text.bodySmall, *theme, panel));
}

// Runs in a fixed order: set the flag, rebuild, build the export, then fill the clipboard, show
// the message, clear the flag and rebuild again.
QCoro::Task<void> DiagnosticsPage::copyDiagnostics()
{
    if (_copying) {
        co_return;
    }
    // Set before the first wait, so a second call returns at the check above, and before the
    // rebuild, so the new button starts disabled.
    _copying = true;
    _rebuild();

    // Created while the page certainly exists. After the wait no member may be used until this
    // guard has been checked, because the page may have been destroyed meanwhile.
    QPointer<DiagnosticsPage> guard(this);
    const auto stillShown = [guard] { return !guard.isNull(); };
    // The export takes its own copy of the sources, and `stillShown` holds its own copy of the
    // guard, so neither depends on the page's members during the waits.
    const auto built = co_await async::attempt(buildDiagnosticsExport(_sources, stillShown));
    if (built.failed()) {
        // Placed before the guard check, so a failure is logged even when the page has closed.
        safeDebugLog("diagnostics-copy", built.error());
    }
    if (!guard) {
        co_return;
    }
    // Both parts are needed: a build can succeed and still hold no text. That case counts as not
    // copied and leaves the clipboard untouched.
    const bool copied = built.succeeded() && built.value();
    if (copied) {
        QGuiApplication::clipboard()->setText(*built.value());
    }
    _showMessage(copied ? QStringLiteral("诊断信息已复制") : QStringLiteral("无法复制诊断信息，请重试"));
    // Cleared before the rebuild, which creates the button enabled again.
    _copying = false;
    _rebuild();
}

void DiagnosticsPage::_showMessage(const QString &text)
{
    // Kept in the page as well as shown, so `message()` still gives the text after the bar has
    // gone.
    _lastMessage = text;
    VantrelMessageBar::show(this, text);
}
