#pragma once

// OpsAiFinancePanel ("余额与费用"): the AI finance document inside the AI usage position for the
// window the usage panel has chosen. It loads by itself only while its position is shown and it
// has no document; "刷新余额与费用" reloads. The dashboard stays while a refresh runs or fails
// (a 401/403 removes it); a new identity or window starts afresh.

#include "features/ops/presentation/modules/ops_module_binding.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AiFinanceController;
class FinanceDashboard;
class QLabel;
class QPushButton;
class QVBoxLayout;
class VantrelProgressLine;

class OpsAiFinancePanel final : public QWidget {
    Q_OBJECT

public:
    using Dependencies = OpsModuleBinding<AiFinanceController>::Dependencies;

    OpsAiFinancePanel(Dependencies dependencies, std::function<void(const QString &userId)> onSelectUser,
                      QWidget *parent = nullptr);
    ~OpsAiFinancePanel() override;

    // The usage panel's window on every rebuild; a change drops the document.
    void setWindow(std::optional<QString> from, std::optional<QString> to);
    [[nodiscard]] FinanceDashboard *dashboard() const;

private:
    void bind(const std::shared_ptr<AiFinanceController> &controller);
    void apply();

    std::function<void(const QString &)> _onSelectUser;
    std::shared_ptr<AiFinanceController> _controller;
    std::optional<QString> _from;
    std::optional<QString> _to;
    QVBoxLayout *_layout;
    QLabel *_noAccess;
    QWidget *_header;
    QPushButton *_refresh;
    VantrelProgressLine *_progress;
    QLabel *_error;
    QPointer<FinanceDashboard> _dashboard;
    std::unique_ptr<OpsModuleBinding<AiFinanceController>> _binding;
};
