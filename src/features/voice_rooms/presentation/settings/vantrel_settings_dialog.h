#pragma once

#include "base/async/subscription.h"
#include "design/controls/vantrel_dialog.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QBoxLayout;
class QStackedWidget;
class VantrelHudDivider;
class VantrelScrollArea;
class QVariantAnimation;
class VantrelIconButton;

enum class VantrelSettingsSection { account, sound, sharing, about };

// The client's settings in one modal dialog: a tab per section (a column on the left when wide,
// a row on top otherwise) and the content of the current one. A section is built the first time
// it is shown and kept, with its scroll position and inputs, until the dialog closes; switching
// fades the content in (at once under reduced motion). While the account page saves, neither the
// close button, Escape nor a tap beside the dialog closes it.
class VantrelSettingsDialog final : public VantrelDialog {
    Q_OBJECT

public:
    struct Inputs {
        std::optional<QString> islandId;
        std::optional<QString> memberId;
        VantrelSettingsSection initialSection = VantrelSettingsSection::account;
        // The sections this build offers, in tab order (the initial one is added when missing).
        QList<VantrelSettingsSection> sections;
        // Builds a section's content the first time it is shown.
        std::function<QWidget *(VantrelSettingsSection, QWidget *parent)> section;
        // Whether the account page is saving, and notice of changes (may be empty).
        std::function<bool()> saving;
        std::function<async::Subscription(std::function<void()>)> onSavingChanged;
        // Called with the sound section's widget whenever it becomes shown or hidden.
        std::function<void(QWidget *section, bool shown)> onSectionShown;
    };

    explicit VantrelSettingsDialog(Inputs inputs, QWidget *parent = nullptr);
    ~VantrelSettingsDialog() override;

    void select(VantrelSettingsSection section);
    [[nodiscard]] VantrelSettingsSection section() const { return _section; }
    [[nodiscard]] bool isBuilt(VantrelSettingsSection section) const { return _built.contains(section); }
    [[nodiscard]] QWidget *content(VantrelSettingsSection section) const { return _built.value(section); }
    [[nodiscard]] QList<VantrelSettingsSection> sections() const { return _sections; }
    [[nodiscard]] double fade() const { return _opacity; }
    [[nodiscard]] bool isSaving() const;
    // Whether the tabs stand in a row above the content (narrow or large text) instead of beside it.
    [[nodiscard]] bool tabsOnTop() const { return _tabsOnTop; }

    void reject() override;

    [[nodiscard]] static QString label(VantrelSettingsSection section);
    [[nodiscard]] static QString keyName(VantrelSettingsSection section);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] bool wantsTabsOnTop() const;
    void applyLayout(bool tabsOnTop);
    void ensureBuilt(VantrelSettingsSection section);
    void syncTabs();
    void syncSaving();

    Inputs _in;
    VantrelSettingsSection _section;
    QList<VantrelSettingsSection> _sections;
    QHash<VantrelSettingsSection, QWidget *> _built;
    QHash<VantrelSettingsSection, VantrelButton *> _tabs;
    QHash<VantrelSettingsSection, QWidget *> _slots;
    QBoxLayout *_main = nullptr;
    QWidget *_tabBar = nullptr;
    QBoxLayout *_tabLayout = nullptr;
    VantrelScrollArea *_tabScroll = nullptr;
    VantrelHudDivider *_divider = nullptr;
    bool _tabsOnTop = false;
    bool _layoutApplied = false;
    QStackedWidget *_stack = nullptr;
    VantrelIconButton *_close = nullptr;
    QVariantAnimation *_fade = nullptr;
    double _opacity = 1;
    async::Subscription _savingLink;
};
