#pragma once

#include "features/islands/domain/island_member.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;

// Changes one member's role and nickname. Both values are always handed to onSave (the unchanged
// role, or the unchanged nickname of the field); a blank nickname becomes none, which clears it.
// The dialog closes when onSave answers true and stays open with its input otherwise.
class IslandMemberEditDialog final : public QDialog {
    Q_OBJECT

public:
    using Save = std::function<QCoro::Task<bool>(std::optional<QString> nickname, QString role)>;

    IslandMemberEditDialog(IslandMember member, Save onSave, QWidget *parent = nullptr);

    [[nodiscard]] bool isSubmitting() const { return _submitting; }
    [[nodiscard]] const QString &role() const { return _role; }
    // Does nothing while submitting or while an input-method composition is open.
    QCoro::Task<void> submit();

private:
    void updateEnabled();

    IslandMember _member;
    Save _onSave;
    QString _role;
    bool _submitting = false;
    QComboBox *_roleField = nullptr;
    QLineEdit *_nicknameField = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_save = nullptr;
};
