/*
 * Builds the dialog's form, keeps its widgets together in one shared struct and turns them into a
 * Json request body. Each chip toggle reads the form again to show or hide the web block and the
 * no-service warning and to enable the create button. A click on that button reads the input once,
 * validates it and updates the message under each checked field. Only without errors does it store
 * the body and accept the dialog; the waiting coroutine then returns what was stored, or nothing.
 */
#include "features/ops/presentation/ops_agent/maintenance_dialog.h"

#include "design/controls/dialog_answer.h"
#include "design/theme/vantrel_theme.h"
#include "features/ops/ops_agent/maintenance_form.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_dialog.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kWidth = 560;
constexpr QRgb kAccent = 0xFF2C72B1;

QString chipSheet()
{
    // %3 stands in two places and both get the accent, so a checked chip has fill and border in
    // one colour. The unchecked border is the accent with alpha 0x73, which is 115 of 255 or about
    // 45 percent.
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 14px;"
                          " padding: 0 14px; }"
                          "QPushButton:checked { background: %3; color: white; border-color: %3; }")
        .arg(opsCssColor(0xFF35506B), opsCssColor(0x732C72B1), opsCssColor(kAccent));
}

// A field's message under it, hidden while the field is valid.
QLabel *errorLine(QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    VantrelTextStyle style = theme->textTheme.bodySmall;
    style.color = theme->colorScheme.error;
    QLabel *label = opsText(QString(), style, parent);
    // A hidden widget takes no room in its layout, so the form closes up around fields without a
    // message.
    label->hide();
    return label;
}

// Whether the label shows depends on the optional, not on the text: none empties and hides it,
// while a present but empty message would still take up a line.
void showError(QLabel *label, const std::optional<QString> &message)
{
    label->setText(message.value_or(QString()));
    label->setVisible(message.has_value());
}

// The form's widgets and the input they hold.
struct MaintenanceFields {
    // The widgets belong to the dialog through their Qt parents; the struct never deletes them.
    // Its methods use the pointers without a null check, so they may run only once the whole form
    // is built.
    OpsTextField *releaseId = nullptr;
    QLabel *releaseIdError = nullptr;
    // The text on a chip is the service name that goes into the request, so a translated label
    // would change what is sent.
    QList<QPushButton *> chips;
    QComboBox *duration = nullptr;
    OpsTextArea *identities = nullptr;
    QLabel *identitiesError = nullptr;
    // Holds the three web fields with their messages, so one setVisible() switches them all.
    QWidget *web = nullptr;
    OpsTextField *webVersion = nullptr;
    QLabel *webVersionError = nullptr;
    OpsTextField *webBuild = nullptr;
    QLabel *webBuildError = nullptr;
    OpsTextField *webSource = nullptr;
    QLabel *webSourceError = nullptr;
    OpsTextArea *reason = nullptr;
    QLabel *reasonError = nullptr;
    QLabel *noService = nullptr;
    VantrelButton *create = nullptr;

    // Copies the texts as typed, without trimming. The web texts are read even while their block
    // is hidden, so values typed before "web" was switched off are still in the input.
    [[nodiscard]] MaintenanceFormInput input() const
    {
        MaintenanceFormInput input;
        input.releaseId = releaseId->text();
        input.reason = reason->text();
        input.identities = identities->text();
        input.webVersion = webVersion->text();
        input.webBuildNumber = webBuild->text();
        input.webSourceIdentity = webSource->text();
        // Emptied first so that just the checked chips count, whatever list a new
        // MaintenanceFormInput starts with.
        input.services.clear();
        for (QPushButton *chip : chips) {
            if (chip->isChecked())
                input.services << chip->text();
        }
        // The minutes come from the item's data, not its label: "60 分钟" gives 60. With no current
        // item the data is invalid and toInt() gives 0.
        input.durationMinutes = duration->currentData().toInt();
        return input;
    }

    // With "api" alone the web block and the warning are hidden and create is enabled; adding
    // "web" shows the block; with no chip checked the warning shows and create is disabled.
    void servicesChanged() const
    {
        const MaintenanceFormInput current = input();
        web->setVisible(current.services.contains(QStringLiteral("web")));
        noService->setVisible(current.services.isEmpty());
        create->setEnabled(!current.services.isEmpty());
    }

    // Writes all six lines on each click, so messages of corrected fields go away. A newly checked
    // field needs its line here too, or its error could keep the dialog open with nothing to see.
    void showErrors(const MaintenanceFormErrors &errors) const
    {
        showError(releaseIdError, errors.releaseId);
        showError(identitiesError, errors.identities);
        showError(webVersionError, errors.webVersion);
        showError(webBuildError, errors.webBuildNumber);
        showError(webSourceError, errors.webSourceIdentity);
        showError(reasonError, errors.reason);
    }
};

} // namespace

QCoro::Task<std::optional<Json>> openMaintenanceDialog(QWidget *context)
{
    // The parent is the top-level window of `context`, not the widget that asked; a null `context`
    // gives a dialog without a parent.
    auto *dialog = new OpsDialog(QStringLiteral("创建维护窗口"), QStringLiteral("agent-maintenance-dialog"), kWidth,
                                 context ? context->window() : nullptr);
    const auto theme = VantrelTheme::of(dialog);
    QVBoxLayout *body = dialog->body();
    // Shared with the lambdas below, which run long after this setup is done.
    auto fields = std::make_shared<MaintenanceFields>();
    fields->releaseId = new OpsTextField(QStringLiteral("发布标识（必填）"), QStringLiteral("agent-maintenance-release"),
                                         dialog, kMaintenanceReleaseIdLength);
    body->addWidget(fields->releaseId);
    fields->releaseIdError = errorLine(dialog);
    body->addWidget(fields->releaseIdError);
    body->addWidget(opsText(QStringLiteral("维护服务范围"), theme->textTheme.labelLarge, dialog, 1));
    QList<QWidget *> chipWidgets;
    for (const QString &service : maintenanceServices()) {
        auto *chip = new QPushButton(service, dialog);
        chip->setObjectName(QStringLiteral("agent-maintenance-service-") + service);
        chip->setCheckable(true);
        // Set before toggled is connected: otherwise servicesChanged() would run here while the
        // web block, the warning and the create button are still null.
        chip->setChecked(service == u"api");
        chip->setMinimumHeight(32);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(theme->font(theme->textTheme.labelLarge));
        chip->setStyleSheet(chipSheet());
        fields->chips << chip;
        chipWidgets << chip;
    }
    body->addWidget(opsWrapRow(chipWidgets, 8, dialog));
    body->addWidget(opsText(QStringLiteral("维护时长"), theme->textTheme.labelMedium, dialog, 1));
    fields->duration = opsChoice(dialog);
    fields->duration->setObjectName(QStringLiteral("agent-maintenance-duration"));
    // A combo box selects the first item added to it while empty, which makes 30 minutes the
    // preset. The number is stored as item data for input() to read.
    for (const int minutes : {30, 60, 120})
        fields->duration->addItem(QString::number(minutes) + QStringLiteral(" 分钟"), minutes);
    body->addWidget(fields->duration, 0, Qt::AlignLeft);

    fields->identities = new OpsTextArea({.label = QStringLiteral("预期服务身份"),
                                          .key = QStringLiteral("agent-maintenance-identities"),
                                          .hint = QStringLiteral("api=sha256:…（每行一项，可留空）"),
                                          .maximumLength = kMaintenanceIdentitiesLength,
                                          .minLines = 2,
                                          .maxLines = 5},
                                         dialog);
    body->addWidget(fields->identities);
    fields->identitiesError = errorLine(dialog);
    body->addWidget(fields->identitiesError);

    fields->web = opsColumn(dialog, 8);
    fields->web->setObjectName(QStringLiteral("agent-maintenance-web"));
    fields->web->layout()->addWidget(
        opsText(QStringLiteral("Web 由正式站点版本验证，请填写目标版本"), theme->textTheme.bodyMedium, fields->web));
    // Takes both pointers by reference, so one call creates a field with its message line and
    // stores them in `fields`. The block fills from top to bottom in the order of the calls.
    const auto webField = [&](const QString &label, const QString &key, OpsTextField *&field, QLabel *&error) {
        field = new OpsTextField(label, key, fields->web);
        fields->web->layout()->addWidget(field);
        error = errorLine(fields->web);
        fields->web->layout()->addWidget(error);
    };
    webField(QStringLiteral("Web 版本，例如 1.5.60"), QStringLiteral("agent-maintenance-web-version"), fields->webVersion,
             fields->webVersionError);
    webField(QStringLiteral("Web 构建号，例如 92"), QStringLiteral("agent-maintenance-web-build"), fields->webBuild,
             fields->webBuildError);
    // Only a hint for on-screen keyboards: letters can still be typed or pasted, so the check
    // stays with validateMaintenanceForm().
    fields->webBuild->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    webField(QStringLiteral("Web 源码身份"), QStringLiteral("agent-maintenance-web-source"), fields->webSource,
             fields->webSourceError);
    body->addWidget(fields->web);

    fields->reason = new OpsTextArea({.label = QStringLiteral("操作原因（必填）"),
                                      .key = QStringLiteral("agent-maintenance-reason"),
                                      .maximumLength = kMaintenanceReasonLength,
                                      .maxLines = 3},
                                     dialog);
    body->addWidget(fields->reason);
    fields->reasonError = errorLine(dialog);
    body->addWidget(fields->reasonError);
    VantrelTextStyle warning = theme->textTheme.bodyMedium;
    warning.color = theme->colorScheme.error;
    fields->noService = opsText(QStringLiteral("至少选择一个服务"), warning, dialog);
    fields->noService->setObjectName(QStringLiteral("agent-maintenance-no-service"));
    body->addWidget(fields->noService);

    dialog->addAction(QStringLiteral("取消"), OpsButtonKind::text, QDialog::Rejected)
        ->setObjectName(QStringLiteral("agent-maintenance-cancel"));
    // No result code here, unlike for cancel: the click handler below validates first and calls
    // accept() itself.
    fields->create = dialog->addAction(QStringLiteral("创建"), OpsButtonKind::filled, std::nullopt);
    fields->create->setObjectName(QStringLiteral("agent-maintenance-create"));
    for (QPushButton *chip : fields->chips) {
        QObject::connect(chip, &QPushButton::toggled, dialog, [fields, dialog] {
            fields->servicesChanged();
        });
    }
    // The chips were preset before their signal was connected, so the first state has to be
    // applied by hand, once all the widgets exist.
    fields->servicesChanged();
    // Taken as the dialog accepts: it is deleted once it closes.
    auto result = std::make_shared<std::optional<Json>>();
    QObject::connect(fields->create, &QAbstractButton::clicked, dialog, [fields, dialog, result] {
        // Read once, so the values that were validated are the ones that go into the body.
        const MaintenanceFormInput input = fields->input();
        const MaintenanceFormErrors errors = validateMaintenanceForm(input);
        fields->showErrors(errors);
        // The dialog stays open with the texts kept, ready for another click.
        if (errors.any())
            return;
        *result = maintenanceFormBody(input);
        dialog->accept();
    });
    // After this line only `closed` and `result` may be used; `fields` still exists but points to
    // widgets of the closed dialog.
    const int closed = co_await openForResult(dialog);
    if (closed != QDialog::Accepted)
        co_return std::nullopt;
    // Filled by the click handler before accept(). Were the dialog accepted in some other way,
    // this would be empty and look like a cancel to the caller.
    co_return *result;
}
