#pragma once

#include "design/controls/vantrel_dialog.h"
#include "features/islands/domain/island_member.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class VantrelListRow;
class VantrelTextField;

// Changes one member's role and nickname. Both values are always handed to onSave (the unchanged
// role, or the unchanged nickname of the field); a blank nickname becomes none, which clears it.
// The dialog closes when onSave answers true and stays open with its input otherwise. The roles
// a member may be given are rows with a check on the chosen one; the owner role is never offered.
class IslandMemberEditDialog final : public VantrelDialog {
    Q_OBJECT

public:
    using Save = std::function<QCoro::Task<bool>(std::optional<QString> nickname, QString role)>;

    IslandMemberEditDialog(IslandMember member, Save onSave, QWidget *parent = nullptr);

    [[nodiscard]] bool isSubmitting() const { return _submitting; }
    [[nodiscard]] const QString &role() const { return _role; }
    // Chooses a role as its row does.
    void chooseRole(const QString &role);
    // Does nothing while submitting or while an input-method composition is open.
    QCoro::Task<void> submit();

private:
    void updateEnabled();

    IslandMember _member;
    Save _onSave;
    QString _role;
    bool _submitting = false;
    QList<VantrelListRow *> _roleRows;
    VantrelTextField *_nicknameField = nullptr;
    VantrelButton *_cancel = nullptr;
    VantrelButton *_save = nullptr;
};
