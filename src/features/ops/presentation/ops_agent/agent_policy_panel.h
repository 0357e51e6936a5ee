#pragma once

// AgentPolicyPanel: the "运行策略" card. Everyone sees the current policy and the default-policy
// text; a super administrator also gets a draft (mode and monthly budget, starting from
// "observe" and "10" rather than the server's policy) saved behind a reason.

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class AgentController;
class OpsTextField;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

class AgentPolicyPanel final : public QWidget {
    Q_OBJECT

public:
    explicit AgentPolicyPanel(std::shared_ptr<AgentController> controller, QWidget *parent = nullptr);

    void apply();

private:
    QCoro::Task<void> save();
    [[nodiscard]] bool isSuperAdmin() const;

    std::shared_ptr<AgentController> _controller;
    QVBoxLayout *_layout;
    QLabel *_title;
    QPointer<QWidget> _progress;
    QPointer<QWidget> _failure;
    QLabel *_current;
    QWidget *_draft = nullptr;
    QComboBox *_mode = nullptr;
    OpsTextField *_budget = nullptr;
    QLabel *_wait = nullptr;
    QPushButton *_save = nullptr;
    QString _draftMode = QStringLiteral("observe");
};
