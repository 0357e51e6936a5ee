#pragma once

#include "core/config/app_config.h"

#include <QPointer>
#include <qcoro/qcorotask.h>
#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;
class ShareLinkManagementController;

// The island home's sharing panel: owners and admins manage the island's visitor share link
// (create, copy link or code, allow island connections, rotate, disable); everyone gets the
// quick-open box for a friend's link.
class IslandSharingPanel final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString islandId;
        bool canManageShareLink = false; // owners and admins
        std::function<void(const QString &code)> onOpenShareCode;
    };
    // Answers a confirmation (title, message, confirm label); a modal dialog by default.
    using Confirm = std::function<QCoro::Task<bool>(QString title, QString message, QString confirmLabel)>;

    // `management` may be null when the viewer cannot manage the link.
    IslandSharingPanel(Options options, std::shared_ptr<ShareLinkManagementController> management, AppConfig config,
                       QWidget *parent = nullptr);
    ~IslandSharingPanel() override;

    void setConfirm(Confirm confirm) { _confirm = std::move(confirm); }

    QCoro::Task<void> confirmRotate();
    QCoro::Task<void> confirmDisable();

private:
    void rebuild();
    QCoro::Task<bool> askConfirmation(QString title, QString message, QString confirmLabel);
    void copy(const QString &text, const QString &message);

    Options _options;
    std::shared_ptr<ShareLinkManagementController> _management;
    AppConfig _config;
    Confirm _confirm;
    QVBoxLayout *_sectionLayout = nullptr;
    QPointer<QWidget> _section;
};
