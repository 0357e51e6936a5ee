#include "features/island_members/presentation/island_member_edit_dialog.h"

#include "design/theme/vantrel_theme.h"
#include "features/islands/domain/island_role_permissions.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int contentWidth = 360;
constexpr int sectionGap = 16;

// The owner role is never offered.
const std::pair<const char *, const char *> assignableRoles[] = {
    {"ADMIN", "管理员"}, {"BUILDER", "建设者"}, {"MEMBER", "成员"}, {"VISITOR", "访客"}};

// The line edit's composing range is not public; an open composition shows as preedit text.
class ComposingAwareLineEdit final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    [[nodiscard]] bool isComposing() const { return _composing; }

protected:
    void inputMethodEvent(QInputMethodEvent *event) override
    {
        _composing = !event->preeditString().isEmpty();
        QLineEdit::inputMethodEvent(event);
    }

private:
    bool _composing = false;
};

} // namespace

IslandMemberEditDialog::IslandMemberEditDialog(IslandMember member, Save onSave, QWidget *parent)
    : QDialog(parent), _member(std::move(member)), _onSave(std::move(onSave)), _role(_member.role)
{
    setObjectName(QStringLiteral("islandMemberEditDialog"));
    setWindowTitle(QStringLiteral("编辑 ") + _member.displayLabel());
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("编辑 ") + _member.displayLabel(), this);
    title->setFont(VantrelTheme::of(this)->font(VantrelTheme::of(this)->textTheme.titleLarge));
    layout->addWidget(title);

    auto *content = new QWidget(this);
    content->setFixedWidth(contentWidth);
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(sectionGap);
    if (!_member.permissions.canUpdateRole || _role.toUpper() == u"OWNER") {
        auto *text = new QLabel(QStringLiteral("角色：") + islandRoleLabel(_member.role), content);
        text->setObjectName(QStringLiteral("roleText"));
        form->addWidget(text);
    } else {
        auto *row = new QFormLayout();
        _roleField = new QComboBox(content);
        _roleField->setObjectName(QStringLiteral("roleField"));
        for (const auto &[wire, label] : assignableRoles)
            _roleField->addItem(QString::fromUtf8(label), QString::fromLatin1(wire));
        const int current = _roleField->findData(_role);
        if (current >= 0)
            _roleField->setCurrentIndex(current);
        else
            _roleField->setCurrentIndex(-1);
        connect(_roleField, &QComboBox::activated, this,
                [this](int index) { _role = _roleField->itemData(index).toString(); });
        row->addRow(QStringLiteral("角色"), _roleField);
        form->addLayout(row);
    }
    if (_member.permissions.canUpdateNickname) {
        auto *row = new QFormLayout();
        auto *field = new ComposingAwareLineEdit(content);
        _nicknameField = field;
        _nicknameField->setObjectName(QStringLiteral("nicknameField"));
        _nicknameField->setPlaceholderText(QStringLiteral("留空则清除昵称"));
        _nicknameField->setText(_member.nickname.value_or(QString()));
        connect(_nicknameField, &QLineEdit::returnPressed, this, [this] { (void)submit(); });
        row->addRow(QStringLiteral("昵称"), _nicknameField);
        form->addLayout(row);
        _nicknameField->setFocus();
    } else {
        auto *text = new QLabel(QStringLiteral("昵称: ") + _member.nickname.value_or(QStringLiteral("未设置")), content);
        text->setObjectName(QStringLiteral("nicknameText"));
        form->addWidget(text);
    }
    layout->addWidget(content);

    auto *buttons = new QDialogButtonBox(this);
    _cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    _save = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
    _save->setDefault(true);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog closes itself only after a successful save.
    connect(_save, &QPushButton::clicked, this, [this] { (void)submit(); });
    layout->addWidget(buttons);
}

void IslandMemberEditDialog::updateEnabled()
{
    if (_roleField)
        _roleField->setEnabled(!_submitting);
    if (_nicknameField)
        _nicknameField->setEnabled(!_submitting);
    _cancel->setEnabled(!_submitting);
    _save->setEnabled(!_submitting);
    _save->setText(_submitting ? QStringLiteral("…") : QStringLiteral("保存"));
}

QCoro::Task<void> IslandMemberEditDialog::submit()
{
    if (_submitting)
        co_return;
    if (auto *field = static_cast<ComposingAwareLineEdit *>(_nicknameField); field && field->isComposing())
        co_return;
    _submitting = true;
    updateEnabled();
    std::optional<QString> nickname;
    const QString text = _nicknameField ? _nicknameField->text().trimmed() : _member.nickname.value_or(QString());
    if (!text.isEmpty())
        nickname = text;
    QPointer<IslandMemberEditDialog> guard(this);
    const Save save = _onSave;
    const QString role = _role;
    const bool ok = co_await save(nickname, role);
    if (!guard)
        co_return;
    _submitting = false;
    updateEnabled();
    if (ok)
        accept();
}
