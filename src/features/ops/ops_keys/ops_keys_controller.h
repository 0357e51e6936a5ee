#pragma once

// OpsKeysController: the AI provider key slots for one super administrator. It reads the
// catalogue when the identity appears (and on "刷新核对"), and sends a replacement or a toggle
// one at a time: every write carries a fresh operation id and the revision the operator saw, is
// never re-sent, and is followed by one catalogue read that keeps the outcome text above it. An
// identity change or an authentication transition drops the catalogue; late results of older
// generations are dropped.

#include "base/async/scheduler.h"
#include "features/ops/ops_keys/key_models.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class OpsKeysRepository;

struct OpsKeysState {
    std::optional<OpsKeyCatalog> catalog;
    std::optional<QString> identityKey; // the user id of a super administrator, else none
    std::optional<QString> message;
    bool busy = false;
};

class OpsKeysController final : public QObject {
    Q_OBJECT

public:
    static inline const QString readFailure = QStringLiteral("密钥管理暂不可用，请确认超级管理员权限后重试。");
    static inline const QString saved = QStringLiteral("配置已保存，新请求使用新版本。完整造景状态请查看服务与AI页。");
    static inline const QString uncertain =
        QStringLiteral("结果未确认，输入已清空。请刷新核对版本，系统不会自动重发密钥。");

    OpsKeysController(std::shared_ptr<OpsKeysRepository> repository, std::shared_ptr<async::Scheduler> scheduler);
    ~OpsKeysController() override;

    [[nodiscard]] const OpsKeysState &state() const { return _state; }
    // Whether a dialog opened under `identityKey` may still lead to a write: the same super
    // administrator and no authentication transition (which clears the identity) since.
    [[nodiscard]] bool isCurrentIdentity(const std::optional<QString> &identityKey) const;

    void setIdentity(std::optional<QString> identityKey);
    QCoro::Task<void> load(bool preserveMessage = false);
    // Nothing while busy, without a catalogue or without storage readiness.
    QCoro::Task<void> change(OpsKeyItem item, std::optional<KeyEditValue> replacement = std::nullopt);
    void dispose();

signals:
    void changed();

private:
    void notify();

    std::shared_ptr<OpsKeysRepository> _repository;
    std::shared_ptr<async::Scheduler> _scheduler;
    OpsKeysState _state;
    bool _disposed = false;
    quint64 _generation = 0;
    async::ScopedTimer _firstLoad;
};
