/*
 * Shows the finance state of whichever controller the module binding hands over. The binding calls
 * bind, which passes on the remembered window, subscribes to the controller's changes and draws;
 * from then on each change signal runs apply, which derives the whole view from the state. The
 * window is kept in the panel because setWindow can be called while no controller is bound.
 */
#include "features/ops/presentation/ai_finance/ai_finance_panel.h"

#include "design/theme/vantrel_theme.h"
#include "features/ops/admin_ui/ops_navigation.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/ops/ai_finance/ai_finance_controller.h"
#include "features/ops/presentation/ai_finance/finance_dashboard.h"
#include "features/ops/presentation/views/ops_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

OpsAiFinancePanel::OpsAiFinancePanel(Dependencies dependencies, std::function<void(const QString &)> onSelectUser,
                                     QWidget *parent)
    : QWidget(parent), _onSelectUser(std::move(onSelectUser)), _layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("ops-ai-finance"));
    const auto theme = VantrelTheme::of(parent);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(8);
    _noAccess = opsText(QStringLiteral("需要有效管理员权限"), theme->textTheme.bodyMedium, this);
    _noAccess->setObjectName(QStringLiteral("finance-no-access"));
    _layout->addWidget(_noAccess);
    _header = new QWidget(this);
    auto *row = new QHBoxLayout(_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(opsText(QStringLiteral("余额与费用"), theme->textTheme.titleMedium, _header, 1));
    _refresh = opsButton(QStringLiteral("刷新余额与费用"), OpsButtonKind::outlined, OpsIconName::refresh, _header);
    _refresh->setObjectName(QStringLiteral("finance-refresh"));
    row->addWidget(_refresh);
    row->addStretch(1);
    _layout->addWidget(_header);
    _progress = new VantrelProgressLine({QColor::fromRgba(theme->colorScheme.primary), QColor(0xE3, 0xEA, 0xF1)}, this);
    _progress->setFixedHeight(4);
    _progress->setIndeterminate();
    _layout->addWidget(_progress);
    VantrelTextStyle error = theme->textTheme.bodyMedium;
    error.color = theme->colorScheme.error;
    _error = opsText(QString(), error, this);
    _error->setObjectName(QStringLiteral("finance-error"));
    _layout->addWidget(_error);
    // The local copy keeps the controller alive through the call, even if something it signals
    // makes the panel bind another one.
    connect(_refresh, &QPushButton::clicked, this, [this] {
        if (const auto controller = _controller)
            (void)controller->load();
    });
    dependencies.tabIndex = OpsPosition::aiUsage;
    // Made last, because its callback reaches apply, which touches every widget created above.
    _binding = std::make_unique<OpsModuleBinding<AiFinanceController>>(
        this, std::move(dependencies), [this](const std::shared_ptr<AiFinanceController> &next) { bind(next); });
}

OpsAiFinancePanel::~OpsAiFinancePanel()
{
    // The callback captures this panel, so the binding ends before any other member is destroyed.
    _binding.reset();
}

FinanceDashboard *OpsAiFinancePanel::dashboard() const
{
    return _dashboard.data();
}

void OpsAiFinancePanel::bind(const std::shared_ptr<AiFinanceController> &controller)
{
    // The old controller may live on with other owners; without the disconnect its signals would
    // keep redrawing this panel.
    if (_controller)
        disconnect(_controller.get(), nullptr, this, nullptr);
    _controller = controller;
    if (_controller) {
        // Set before connecting, so a change signalled by the window itself does not draw early;
        // the apply below draws once, also when no controller is left.
        _controller->setWindow(_from, _to);
        connect(_controller.get(), &AiFinanceController::changed, this, &OpsAiFinancePanel::apply);
    }
    apply();
}

void OpsAiFinancePanel::setWindow(std::optional<QString> from, std::optional<QString> to)
{
    _from = std::move(from);
    _to = std::move(to);
    if (const auto controller = _controller)
        controller->setWindow(_from, _to);
}

void OpsAiFinancePanel::apply()
{
    // Stands in when no controller is bound, and is declared first so that it outlives the
    // reference that may point to it.
    const AiFinanceState empty;
    const AiFinanceState &state = _controller ? _controller->state() : empty;
    const bool identified = state.identityKey.has_value();
    _noAccess->setVisible(!identified);
    _header->setVisible(identified);
    _refresh->setEnabled(!state.loading);
    _progress->setVisible(identified && state.loading);
    _error->setVisible(identified && state.error.has_value());
    _error->setText(state.error.value_or(QString()));
    // Without an identity or a document the dashboard goes, and its search text and expanded
    // ranking go with it. It is hidden at once because deleteLater waits for the event loop, and
    // the pointer is cleared so that the next document gets a fresh dashboard.
    if (!identified || !state.data) {
        if (_dashboard) {
            _dashboard->hide();
            _dashboard->deleteLater();
            _dashboard = nullptr;
        }
        return;
    }
    // Updating in place keeps the user's search and the number of ranking entries shown across a
    // refresh.
    if (_dashboard) {
        _dashboard->setData(*state.data);
        return;
    }
    _dashboard = new FinanceDashboard(*state.data, _onSelectUser, this);
    _dashboard->layout()->setContentsMargins(0, 4, 0, 0); // 12 below the header with the spacing
    _layout->addWidget(_dashboard);
}
