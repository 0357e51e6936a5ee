#pragma once

// The "维护窗口" card: the rules, the windows with their verification, times and expected
// identities, and for a super administrator the actions on an active window (reconcile at once;
// renew by 30 minutes and end behind a reason).

#include <memory>

class AgentController;
class QWidget;

[[nodiscard]] QWidget *agentMaintenancePanel(const std::shared_ptr<AgentController> &controller, QWidget *parent);
