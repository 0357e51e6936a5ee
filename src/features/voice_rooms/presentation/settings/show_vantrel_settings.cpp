/*
 * Assembles the settings dialog: it turns the given sources into callbacks that build each
 * section's page, report saving and switch the sound page on and off, then opens the dialog and
 * returns it. Two shared weak pointers tie the callbacks together. One is filled with the dialog
 * after its construction, so the about page can close it. The other is filled when the account
 * page is built, so the saving check knows which page to ask about.
 */
#include "features/voice_rooms/presentation/settings/show_vantrel_settings.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_list_row.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

// The dialog builds this page inside its own constructor, before `dialog` points anywhere, so the
// pointer is read only when the row is clicked.
QWidget *aboutSection(const VantrelSettingsSources &sources, QWidget *parent,
                      std::shared_ptr<QPointer<VantrelSettingsDialog>> dialog)
{
    auto *about = new QWidget(parent);
    about->setObjectName(QStringLiteral("settings-about"));
    const auto theme = VantrelTheme::of(parent);
    auto *column = new QVBoxLayout(about);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(8);
    column->addWidget(new VantrelText(QStringLiteral("汀澜屿 Vantrel"),
                                      VantrelText::tinted(theme->textTheme.titleMedium, T::slate, QFont::DemiBold), about));
    column->addWidget(new VantrelText(sources.version, VantrelText::tinted(theme->textTheme.bodyMedium, T::mutedInk), about));
    if (sources.openDiagnostics) {
        auto *diagnostics = new VantrelListRow({.title = QStringLiteral("客户端诊断"), .key = QStringLiteral("settings-diagnostics"),
                                                .icon = VantrelIcon::speed, .clickable = true, .chevron = true},
                                               about);
        // Copied because the click can come after the object behind the `sources` reference is
        // gone.
        const auto open = sources.openDiagnostics;
        QObject::connect(diagnostics, &VantrelListRow::clicked, about, [dialog, open] {
            if (*dialog)
                (*dialog)->reject();
            open();
        });
        column->addWidget(diagnostics);
    }
    column->addStretch(1);
    return about;
}

} // namespace

VantrelSettingsDialog *showVantrelSettings(QWidget *parent, const VantrelSettingsSources &sources,
                                           std::optional<QString> islandId, VantrelSettingsSection section,
                                           std::optional<QString> memberId)
{
    auto holder = std::make_shared<QPointer<VantrelSettingsDialog>>();
    auto accountPage = std::make_shared<QPointer<QWidget>>();
    VantrelSettingsDialog::Inputs inputs;
    inputs.islandId = islandId;
    inputs.memberId = memberId;
    inputs.initialSection = section;
    // Account and sharing are offered only when their page builders are set. The dialog still adds
    // `initialSection` if it is not in this list.
    if (sources.accountPage)
        inputs.sections.append(VantrelSettingsSection::account);
    inputs.sections.append(VantrelSettingsSection::sound);
    if (sources.sharingPage)
        inputs.sections.append(VantrelSettingsSection::sharing);
    inputs.sections.append(VantrelSettingsSection::about);
    // Captures copies because sections are built on demand, after this function has returned and
    // the caller's `sources` may be gone.
    inputs.section = [sources, islandId, memberId, holder, accountPage](VantrelSettingsSection which, QWidget *slot) -> QWidget * {
        switch (which) {
        case VantrelSettingsSection::account:
            // Reached when account is the initial section, which is the default argument, without
            // a page builder; the dialog then puts in an empty widget.
            if (!sources.accountPage)
                return nullptr;
            *accountPage = sources.accountPage(islandId, slot);
            return *accountPage;
        case VantrelSettingsSection::sound:
            // The controller is null without an island or without a controller source; the id is
            // dereferenced only after that check.
            return new SettingsVoicePanel({.islandId = islandId,
                                           .memberId = memberId,
                                           .controller = islandId && sources.voiceRooms ? sources.voiceRooms(*islandId) : nullptr,
                                           .audioLevels = sources.audioLevels,
                                           .volumeSupported = sources.volumeSupported,
                                           .signedInUserId = sources.signedInUserId,
                                           .scheduler = sources.scheduler},
                                          slot);
        case VantrelSettingsSection::sharing: {
            if (!sources.sharingPage)
                return nullptr;
            if (islandId)
                return sources.sharingPage(*islandId, slot);
            const auto theme = VantrelTheme::of(slot);
            auto *none = new VantrelText(QStringLiteral("进入岛屿后可设置共享协助。"),
                                         VantrelText::tinted(theme->textTheme.bodyMedium, T::mutedInk), slot);
            none->setObjectName(QStringLiteral("settings-sharing-no-island"));
            return none;
        }
        case VantrelSettingsSection::about: return aboutSection(sources, slot, holder);
        }
        return nullptr;
    };
    // Short-circuits to false while the account page is unbuilt or already destroyed, so `saving`
    // is not called with a null page.
    inputs.saving = [accountPage, saving = sources.accountSaving] {
        return *accountPage && saving && saving(*accountPage);
    };
    inputs.onSectionShown = [](QWidget *content, bool shown) {
        if (auto *voice = qobject_cast<SettingsVoicePanel *>(content))
            voice->setActive(shown);
    };
    // The constructor already builds the initial and about pages, so the callbacks above run here,
    // before the holder is set.
    auto *dialog = new VantrelSettingsDialog(std::move(inputs), parent ? parent->window() : nullptr);
    *holder = dialog;
    // The returned pointer is invalid once the dialog has closed; a caller that keeps it needs a
    // QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}
