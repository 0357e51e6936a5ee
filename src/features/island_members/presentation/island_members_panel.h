#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class AvatarImageController;
class IslandMemberEditDialog;
class IslandMembersController;
class ManualRefreshButton;
class QHBoxLayout;
class QVBoxLayout;
class VantrelText;

// The island HUD's members panel: the viewer's permission hint, up to eight member lines with
// role, status and activity, a count of the members not listed, paging, and an edit button on
// the members the viewer may change. It rebuilds whenever the controller notifies (presence
// expiry included).
class IslandMembersPanel final : public QWidget {
    Q_OBJECT

public:
    // The panel lists at most this many members.
    static constexpr int listedMembers = 8;

    IslandMembersPanel(QString islandId, std::shared_ptr<IslandMembersController> controller,
                       std::shared_ptr<AvatarImageController> avatars, QWidget *parent = nullptr);
    ~IslandMembersPanel() override;

    // Opens the edit dialog of a listed member (what its edit button does); null when the
    // member is not listed.
    IslandMemberEditDialog *openEditDialog(const QString &memberId);

private:
    void rebuild();
    QWidget *buildBody();
    QWidget *buildReadyBody();

    QString _islandId;
    std::shared_ptr<IslandMembersController> _controller;
    std::shared_ptr<AvatarImageController> _avatars;
    QHBoxLayout *_header = nullptr;
    QWidget *_hintIcon = nullptr;
    VantrelText *_hint = nullptr;
    QPointer<ManualRefreshButton> _refresh;
    bool _refreshHasAction = false;
    QVBoxLayout *_bodyLayout = nullptr;
    QPointer<QWidget> _body;
};
