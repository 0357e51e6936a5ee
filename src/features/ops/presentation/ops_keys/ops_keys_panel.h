#pragma once

// OpsKeysPanel ("AI API Key"): the AI provider key slots for a super administrator: each slot's
// masked key, revision, source and whether it is in effect; "更换 Key" behind the key editor and
// "停用"/"启用" behind a confirmation, both only while the encrypted storage is ready; the
// outcome text above the refreshed catalogue; the recent changes. Anyone else sees only
// "只有超级管理员可以管理AI Key".

#include "base/async/subscription.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class OpsKeysController;
class OpsScrollPanel;
class QLabel;
class QVBoxLayout;
struct OpsKeyItem;

class OpsKeysPanel final : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        std::function<std::shared_ptr<OpsKeysController>()> controller;
        // Keeps the controller alive while held; calls back on each change or rebuild.
        std::function<async::Subscription(std::function<void()>)> watchController;
    };

    explicit OpsKeysPanel(Dependencies dependencies, QWidget *parent = nullptr);
    ~OpsKeysPanel() override;

    [[nodiscard]] OpsKeysController *controller() const { return _controller.get(); }

private:
    void rebind();
    void apply();
    QWidget *slotCard(const OpsKeyItem &item, bool enabled, QWidget *parent);
    QCoro::Task<void> toggle(OpsKeyItem item);
    QCoro::Task<void> replace(OpsKeyItem item);

    Dependencies _dependencies;
    std::shared_ptr<OpsKeysController> _controller;
    QVBoxLayout *_layout;
    QLabel *_noAccess;
    OpsScrollPanel *_scroll;
    bool _changesExpanded = false;
    async::Subscription _watch;
};
