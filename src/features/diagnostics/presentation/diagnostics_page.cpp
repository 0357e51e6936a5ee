#include "features/diagnostics/presentation/diagnostics_page.h"

#include "core/async/shared_future.h"
#include "core/diagnostics/auth_diagnostics_provider.h"
#include "core/diagnostics/client_diagnostics_provider.h"
#include "core/lifecycle/safe_debug_log.h"
#include "features/diagnostics/diagnostics_export_builder.h"
#include "features/diagnostics/screen_share_diagnostics.h"
#include "features/diagnostics/voice_runtime.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kMessageMs = 4000;

QLabel *textLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString eventLine(const AuthDiagnosticEvent &event)
{
    QString line = event.time.toUTC().toString(Qt::ISODateWithMs) + QStringLiteral("  ") + event.operation +
                   QStringLiteral("  ") + event.safeCode;
    if (event.requestId) {
        line += QStringLiteral("  ") + *event.requestId;
    }
    return line;
}

} // namespace

DiagnosticsPage::DiagnosticsPage(providers::ProviderContainer &container, DiagnosticsAssetLoader assets, QWidget *parent)
    : QWidget(parent), _container(container), _assets(std::move(assets))
{
    setWindowTitle(QStringLiteral("客户端诊断"));
    auto *outer = new QVBoxLayout(this);
    auto *header = new QHBoxLayout();
    auto *back = new QPushButton(QStringLiteral("返回"), this);
    connect(back, &QPushButton::clicked, this, &DiagnosticsPage::backRequested);
    header->addWidget(back);
    auto *titles = new QVBoxLayout();
    titles->addWidget(new QLabel(QStringLiteral("客户端诊断"), this));
    titles->addWidget(new QLabel(QStringLiteral("只显示安全环境信息"), this));
    header->addLayout(titles, 1);
    outer->addLayout(header);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto *panel = new QWidget(scroll);
    panel->setMaximumWidth(560);
    _content = new QVBoxLayout(panel);
    _content->setSpacing(16);
    scroll->setWidget(panel);
    outer->addWidget(scroll, 1);

    _message = new QLabel(this);
    _message->setObjectName(QStringLiteral("diagnostics-message"));
    _message->hide();
    outer->addWidget(_message);

    // The two diagnostics objects are created on first use and watched.
    _subscriptions.push_back(container.listen<ClientDiagnostics>(clientDiagnosticsProvider.handle(),
                                                                 [this](ClientDiagnostics &) { _rebuild(); }));
    _subscriptions.push_back(container.listen<std::shared_ptr<AuthDiagnostics>>(
        authDiagnosticsProvider.handle(), [this](std::shared_ptr<AuthDiagnostics> &) { _rebuild(); }));
    _rebuild();
}

DiagnosticsPage::~DiagnosticsPage() = default;

QString DiagnosticsPage::message() const
{
    return _message->isHidden() ? QString() : _message->text();
}

void DiagnosticsPage::_rebuild()
{
    while (QLayoutItem *item = _content->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    QWidget *panel = _content->parentWidget();
    _content->addWidget(new QLabel(QStringLiteral("运行环境"), panel));
    for (const auto &[key, value] : _container.read(clientDiagnosticsProvider.handle()).toSafeMap()) {
        auto *line = new QLabel(key + QStringLiteral("  ") + value, panel);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        _content->addWidget(line);
    }

    const auto &events = _container.read(authDiagnosticsProvider.handle())->entries();
    if (!events.isEmpty()) {
        _content->addWidget(new QLabel(QStringLiteral("最近账号事件"), panel));
        for (qsizetype i = events.size() - 1, shown = 0; i >= 0 && shown < 10; --i, ++shown) {
            auto *line = textLabel(eventLine(events.at(i)), panel);
            line->setObjectName(QStringLiteral("auth-event"));
            _content->addWidget(line);
        }
    }

    if (_container.exists(screenShareDiagnosticsProvider.handle())) {
        _content->addWidget(new QLabel(QStringLiteral("最近共享"), panel));
        _content->addWidget(textLabel(QStringLiteral("最近三次观看或分享的连接阶段会随诊断一并复制。"), panel));
    }

    _copyButton = new QPushButton(QStringLiteral("复制诊断信息"), panel);
    _copyButton->setObjectName(QStringLiteral("copy-diagnostics"));
    _copyButton->setEnabled(!_copying);
    connect(_copyButton, &QPushButton::clicked, this, [this] { async::spawn(copyDiagnostics()); });
    _content->addWidget(_copyButton);

    auto *voice = _container.readIfExists(voiceRuntimeProvider.handle());
    if (voice && *voice && (*voice)->canSimulateCurrentReconnect()) {
        auto *reconnect = new QPushButton(QStringLiteral("模拟当前语音重连"), panel);
        reconnect->setObjectName(QStringLiteral("simulate-voice-reconnect"));
        const std::shared_ptr<VoiceRuntime> runtime = *voice;
        connect(reconnect, &QPushButton::clicked, this, [this, runtime] {
            async::spawn([](QPointer<DiagnosticsPage> guard, std::shared_ptr<VoiceRuntime> target) -> QCoro::Task<void> {
                try {
                    co_await target->simulateCurrentReconnect();
                } catch (...) {
                    safeDebugLogCurrentException("diagnostics-voice-reconnect");
                    if (guard) {
                        guard->_showMessage(QStringLiteral("本次重连诊断未发出"));
                    }
                }
            }(QPointer<DiagnosticsPage>(this), runtime));
        });
        _content->addWidget(reconnect);
    }

    _content->addWidget(textLabel(QStringLiteral("复制版本和场景诊断信息，方便反馈问题；不包含账号或岛屿内容。"), panel));
    _content->addWidget(textLabel(
        QStringLiteral("这里不会显示 JWT、Supabase token、LiveKit token、storage key、signed URL 或 raw audio。"), panel));
    _content->addStretch(1);
}

QCoro::Task<void> DiagnosticsPage::copyDiagnostics()
{
    if (_copying) {
        co_return;
    }
    _copying = true;
    _rebuild();

    QPointer<DiagnosticsPage> guard(this);
    const auto stillShown = [guard] { return !guard.isNull(); };
    bool copied = false;
    try {
        const std::optional<QString> text = co_await buildDiagnosticsExport(_container, _assets, stillShown);
        if (!guard) {
            co_return;
        }
        if (text) {
            QGuiApplication::clipboard()->setText(*text);
            copied = true;
        }
    } catch (...) {
        safeDebugLogCurrentException("diagnostics-copy");
    }
    if (!guard) {
        co_return;
    }
    _showMessage(copied ? QStringLiteral("诊断信息已复制") : QStringLiteral("无法复制诊断信息，请重试"));
    _copying = false;
    _rebuild();
}

void DiagnosticsPage::_showMessage(const QString &text)
{
    _message->setText(text);
    _message->show();
    QTimer::singleShot(kMessageMs, _message, [label = _message, text] {
        if (label->text() == text) {
            label->hide();
        }
    });
}
