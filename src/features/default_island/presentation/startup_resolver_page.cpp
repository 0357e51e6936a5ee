#include "features/default_island/presentation/startup_resolver_page.h"

#include "design/motion/vantrel_transition_switcher.h"
#include "design/shell/vantrel_journey_loading.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/presentation/client_update_gate_page.h"

#include <QVBoxLayout>

namespace {

constexpr const char *waitKey = "startup-wait";
constexpr const char *gateKey = "startup-update-gate";

bool gateHolds(const ClientUpdateController *update)
{
    if (!update) {
        return false;
    }
    const ClientUpdatePhase phase = update->state().phase;
    return phase == ClientUpdatePhase::error || phase == ClientUpdatePhase::required;
}

} // namespace

StartupResolverPage::StartupResolverPage(ClientUpdateController *update, QWidget *parent)
    : QWidget(parent),
      _update(update),
      _switcher(new VantrelTransitionSwitcher(
          VantrelTransitionSwitcher::Options{.axis = VantrelMotionAxis::vertical, .forwardMs = 260, .reverseMs = 160},
          this))
{
    setObjectName(QStringLiteral("startup-resolver-page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_switcher);
    if (update) {
        connect(update, &ClientUpdateController::changed, this, &StartupResolverPage::rebuild);
    }
    rebuild();
}

QString StartupResolverPage::currentKey() const
{
    return _switcher->currentKey();
}

QWidget *StartupResolverPage::currentContent() const
{
    return _switcher->currentChild();
}

void StartupResolverPage::rebuild()
{
    const bool gate = gateHolds(_update.data());
    const QString key = QString::fromLatin1(gate ? gateKey : waitKey);
    if (key == _switcher->currentKey()) {
        return;
    }
    QWidget *content = nullptr;
    if (gate) {
        content = new ClientUpdateGatePage(_update.data());
    } else {
        content = new QWidget();
        fillWithJourneyLoading(content, {QStringLiteral("正在连接汀澜屿"), QStringLiteral("正在确认版本和登录状态。"),
                                         VantrelIcon::cloudSync});
    }
    content->setObjectName(key);
    _switcher->setChild(content, key);
}
