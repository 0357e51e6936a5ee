/*
 * Lets the user edit one member's role and nickname, showing plain text in place of a control
 * where the member's permissions forbid a change. Rows feed chooseRole(), which keeps the choice
 * in _role; Enter in the nickname field and the save button both lead to submit(). That hands the
 * values to the save callback and closes the dialog on success. _submitting blocks role changes
 * and a second submit while the callback runs.
 */
#include "features/island_members/presentation/island_member_edit_dialog.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_section_heading.h"
#include "design/controls/vantrel_text_field.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"
#include "features/islands/domain/island_role_permissions.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int contentWidth = 360;

// The owner role is never offered.
const std::pair<const char *, const char *> assignableRoles[] = {
    {"ADMIN", "管理员"}, {"BUILDER", "建设者"}, {"MEMBER", "成员"}, {"VISITOR", "访客"}};


} // namespace

// The title is built in the base initialiser, before member is moved from. _role reads _member,
// not the emptied parameter, so _member must be declared ahead of _role.
IslandMemberEditDialog::IslandMemberEditDialog(IslandMember member, Save onSave, QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("编辑 ") + member.displayLabel(),
                     .key = QStringLiteral("islandMemberEditDialog"),
                     .width = contentWidth},
                    parent),
      _member(std::move(member)), _onSave(std::move(onSave)), _role(_member.role)
{
    const auto theme = VantrelTheme::of(this);
    VantrelTextStyle textStyle = VantrelText::tinted(theme->textTheme.bodyMedium, T::ink);
    // The owner role stays fixed text even if the permissions allow a change, since no row could
    // represent it. The comparison ignores case.
    if (!_member.permissions.canUpdateRole || _role.toUpper() == u"OWNER") {
        auto *text = new VantrelText(QStringLiteral("角色：") + islandRoleLabel(_member.role), textStyle, card());
        text->setObjectName(QStringLiteral("roleText"));
        bodyLayout()->addWidget(text);
    } else {
        auto *roles = new QWidget(card());
        roles->setObjectName(QStringLiteral("roleField"));
        auto *column = new QVBoxLayout(roles);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(new VantrelSectionHeading({.title = QStringLiteral("角色")}, roles));
        for (const auto &[wire, label] : assignableRoles) {
            const QString value = QString::fromLatin1(wire);
            auto *row = new VantrelListRow({.title = QString::fromUtf8(label),
                                            .key = QStringLiteral("roleOption-") + value,
                                            .clickable = true},
                                           roles);
            // The row carries its wire value, which chooseRole() compares to find the row to mark.
            row->setProperty("role", value);
            connect(row, &VantrelListRow::clicked, this, [this, value] { chooseRole(value); });
            column->addWidget(row);
            _roleRows.append(row);
        }
        bodyLayout()->addWidget(roles);
        // Marks the current role's row. A role outside the four marks none and is sent back
        // unchanged unless the user picks another.
        chooseRole(_role);
    }
    // Without this permission _nicknameField stays null, which is why later uses test it first.
    if (_member.permissions.canUpdateNickname) {
        _nicknameField = new VantrelTextField({.label = QStringLiteral("昵称"),
                                               .placeholder = QStringLiteral("留空则清除昵称"),
                                               .icon = VantrelIcon::edit,
                                               .key = QStringLiteral("nicknameField")},
                                              card());
        _nicknameField->setText(_member.nickname.value_or(QString()));
        connect(_nicknameField->lineEdit(), &QLineEdit::returnPressed, this, [this] { (void)submit(); });
        bodyLayout()->addWidget(_nicknameField);
        _nicknameField->setFocus();
    } else {
        auto *text = new VantrelText(QStringLiteral("昵称: ") + _member.nickname.value_or(QStringLiteral("未设置")),
                                     textStyle, card());
        text->setObjectName(QStringLiteral("nicknameText"));
        bodyLayout()->addWidget(text);
    }

    _cancel = addAction({.text = QStringLiteral("取消"), .key = QStringLiteral("member-edit-cancel")});
    _save = addAction({.text = QStringLiteral("保存"), .kind = VantrelButton::Kind::primary,
                       .key = QStringLiteral("member-edit-save")});
    connect(_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    // The dialog closes itself only after a successful save.
    connect(_save, &QAbstractButton::clicked, this, [this] { (void)submit(); });
}

// Stores the role and redraws the marks on the whole list, so that choosing one row clears the
// previous one.
void IslandMemberEditDialog::chooseRole(const QString &role)
{
    if (_submitting) {
        return;
    }
    _role = role;
    for (VantrelListRow *row : std::as_const(_roleRows)) {
        row->setTrailing(row->property("role").toString() == role ? new VantrelIconLabel(VantrelIcon::checkCircle, T::accent, 22) : nullptr);
    }
}

void IslandMemberEditDialog::updateEnabled()
{
    for (VantrelListRow *row : std::as_const(_roleRows)) {
        row->setEnabled(!_submitting);
    }
    if (_nicknameField) {
        _nicknameField->setEnabled(!_submitting);
    }
    _cancel->setEnabled(!_submitting);
    _save->setBusy(_submitting);
}

QCoro::Task<void> IslandMemberEditDialog::submit()
{
    if (_submitting)
        co_return;
    // During input method composition, Enter may just confirm the composed text, so it must not
    // save.
    if (_nicknameField && _nicknameField->isComposing())
        co_return;
    _submitting = true;
    updateEnabled();
    std::optional<QString> nickname;
    // The service receives both values on every save, so without a field the stored nickname is
    // sent again rather than cleared. From the field, "  Ada " is sent as "Ada", while blanks
    // alone become none and clear the nickname.
    const QString text = _nicknameField ? _nicknameField->text().trimmed() : _member.nickname.value_or(QString());
    if (!text.isEmpty())
        nickname = text;
    // The dialog can be destroyed during the await; the guard then turns null. The callback and
    // role are copied to locals so that the running save does not depend on the dialog's members.
    QPointer<IslandMemberEditDialog> guard(this);
    const Save save = _onSave;
    const QString role = _role;
    const bool ok = co_await save(nickname, role);
    // Has to precede any use of a member, as this may no longer exist.
    if (!guard)
        co_return;
    _submitting = false;
    updateEnabled();
    // A refused save leaves the dialog open with its input, enabled again for another try.
    if (ok)
        accept();
}
