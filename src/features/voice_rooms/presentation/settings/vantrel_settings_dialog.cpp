/*
 * Runs the tabbed dialog. The constructor settles the list of sections and makes a tab and an
 * empty slot for each; `select` fills a slot on first use, brings it to the front, reports the
 * sound page coming or going, and fades the stack in. `_built` records which pages exist, and the
 * saving checks rely on it. Each resize goes through `applyLayout`, which sets the content height
 * and turns the same widgets between a side column and a top row. The close button goes through
 * `reject`, which refuses while a save runs.
 */
#include "features/voice_rooms/presentation/settings/vantrel_settings_dialog.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/hud/vantrel_hud_layout.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_text_scale.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

namespace T = VantrelControlTokens;

constexpr int kWidth = 900;
constexpr int kHeight = 600; // of the content under the header
constexpr int kFadeMs = 160;
// Beside the content while it has at least this width and the text is not scaled up to 1.5;
// in a scrolling row above it otherwise.
constexpr int kSideTabsFromWidth = 680;
constexpr double kSideTabsBelowTextScale = 1.5;
constexpr int kSideColumnWidth = 180;
constexpr QSize kSideTabMinimum{160, 48};
constexpr QSize kTopTabMinimum{76, 48};
constexpr int kTopRowHeight = 52;
constexpr int kShortestContent = 240;

VantrelIcon iconOf(VantrelSettingsSection section)
{
    switch (section) {
    case VantrelSettingsSection::account: return VantrelIcon::personOutline;
    case VantrelSettingsSection::sound: return VantrelIcon::volumeUp;
    case VantrelSettingsSection::sharing: return VantrelIcon::hub;
    case VantrelSettingsSection::about: return VantrelIcon::info;
    }
    return VantrelIcon::info;
}

} // namespace

QString VantrelSettingsDialog::label(VantrelSettingsSection section)
{
    switch (section) {
    case VantrelSettingsSection::account: return QStringLiteral("个人资料");
    case VantrelSettingsSection::sound: return QStringLiteral("声音");
    case VantrelSettingsSection::sharing: return QStringLiteral("共享协助");
    case VantrelSettingsSection::about: return QStringLiteral("关于");
    }
    return {};
}

QString VantrelSettingsDialog::keyName(VantrelSettingsSection section)
{
    switch (section) {
    case VantrelSettingsSection::account: return QStringLiteral("account");
    case VantrelSettingsSection::sound: return QStringLiteral("sound");
    case VantrelSettingsSection::sharing: return QStringLiteral("sharing");
    case VantrelSettingsSection::about: return QStringLiteral("about");
    }
    return {};
}

VantrelSettingsDialog::VantrelSettingsDialog(Inputs inputs, QWidget *parent)
    : VantrelDialog({.title = QString(), .key = QStringLiteral("settings-dialog"), .width = kWidth}, parent),
      _in(std::move(inputs)), _section(_in.initialSection)
{
    setAccessibleName(QStringLiteral("关闭设置"));
    const auto theme = VantrelTheme::of(this);
    auto *header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new VantrelIconLabel(VantrelIcon::settings, T::slate, 22, this));
    header->addWidget(new VantrelText(QStringLiteral("设置"), VantrelText::tinted(theme->textTheme.titleLarge, T::slate, QFont::DemiBold), this), 1);
    _close = new VantrelIconButton({.icon = VantrelIcon::close, .label = QStringLiteral("关闭设置"), .key = QStringLiteral("settings-close")}, this);
    connect(_close, &QAbstractButton::clicked, this, [this] { reject(); });
    header->addWidget(_close);
    bodyLayout()->addLayout(header);

    // Tabs follow this fixed order, whatever the order of `_in.sections`, and a duplicate there
    // adds nothing. With account, sound and about offered and sharing as the initial section, all
    // four get tabs.
    for (VantrelSettingsSection section : {VantrelSettingsSection::account, VantrelSettingsSection::sound,
                                           VantrelSettingsSection::sharing, VantrelSettingsSection::about}) {
        if (section == _section || _in.sections.contains(section))
            _sections.append(section);
    }
    _main = new QBoxLayout(QBoxLayout::LeftToRight);
    _main->setSpacing(12);
    _tabBar = new QWidget(this);
    _tabBar->setObjectName(QStringLiteral("settings-tabs"));
    _tabLayout = new QBoxLayout(QBoxLayout::TopToBottom, _tabBar);
    _tabLayout->setContentsMargins(0, 0, 0, 0);
    _tabLayout->setSpacing(4);
    for (VantrelSettingsSection section : std::as_const(_sections)) {
        auto *tab = new VantrelButton({.text = label(section), .kind = VantrelButton::Kind::quiet, .icon = iconOf(section),
                                       .key = QStringLiteral("settings-tab-") + keyName(section), .large = true},
                                      _tabBar);
        connect(tab, &QAbstractButton::clicked, this, [this, section] { select(section); });
        _tabs.insert(section, tab);
        _tabLayout->addWidget(tab);
    }
    _tabLayout->addStretch(1);
    _tabScroll = new VantrelScrollArea(this);
    _tabScroll->setContent(_tabBar);
    _main->addWidget(_tabScroll);
    _divider = new VantrelHudDivider(Qt::Vertical, 1, this);
    _main->addWidget(_divider);
    _stack = new QStackedWidget(this);
    _stack->setMinimumWidth(0);
    // The pages' width hints are ignored so that a wide page cannot stretch the dialog; the height
    // is set in `applyLayout`.
    _stack->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    for (VantrelSettingsSection section : std::as_const(_sections)) {
        auto *slot = new QWidget(_stack);
        auto *layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
        _slots.insert(section, slot);
        _stack->addWidget(slot);
    }
    auto *effect = new QGraphicsOpacityEffect(_stack);
    effect->setOpacity(1);
    _stack->setGraphicsEffect(effect);
    _fade = new QVariantAnimation(this);
    _fade->setDuration(kFadeMs);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this, effect](const QVariant &value) {
        _opacity = value.toDouble();
        effect->setOpacity(_opacity);
    });
    _main->addWidget(_stack, 1);
    bodyLayout()->addLayout(_main);
    applyLayout(/*tabsOnTop=*/false);

    // Linked after `_close` exists, because `syncSaving` uses the button as soon as a notice
    // arrives.
    if (_in.onSavingChanged)
        _savingLink = _in.onSavingChanged([this] { syncSaving(); });
    // `select` ignores the section that is already current, so the member first gets a value
    // outside the enum; otherwise the initial page would not be built or shown.
    const VantrelSettingsSection first = _section;
    _section = VantrelSettingsSection(-1);
    select(first);
    // The about page is small and always there; the others wait until they are first shown.
    if (_slots.contains(VantrelSettingsSection::about))
        ensureBuilt(VantrelSettingsSection::about);
    syncSaving();
    // Ends the fade that `select` may have started, so the dialog opens with its first page fully
    // opaque.
    _opacity = 1;
    _fade->stop();
    effect->setOpacity(1);
}

// Child widgets are destroyed only after this body, so the sound page can still be told to stop.
// It is told even when another tab is current, so it must accept a repeated hide.
VantrelSettingsDialog::~VantrelSettingsDialog()
{
    if (_in.onSectionShown && _built.contains(VantrelSettingsSection::sound))
        _in.onSectionShown(_built.value(VantrelSettingsSection::sound), false);
}

// Until the account page is built nothing can be saving, so `_in.saving` is not asked.
bool VantrelSettingsDialog::isSaving() const
{
    return _in.saving && _built.contains(VantrelSettingsSection::account) && _in.saving();
}

// A refused call is dropped, not queued: once the save ends, the dialog stays open until it is
// closed again.
void VantrelSettingsDialog::reject()
{
    if (!isSaving())
        VantrelDialog::reject();
}

// Reads the state once, so the controls change only when this runs: at construction, after a
// section change and on a saving notice. The about page is included because its diagnostics row
// also closes the dialog; the lookup gives null while that page is unbuilt.
void VantrelSettingsDialog::syncSaving()
{
    const bool saving = isSaving();
    _close->setEnabled(!saving);
    if (QWidget *about = _built.value(VantrelSettingsSection::about))
        about->setEnabled(!saving);
}

void VantrelSettingsDialog::select(VantrelSettingsSection section)
{
    // A section that was not offered has no slot and is ignored, so the code below can count on
    // one.
    if (section == _section || !_slots.contains(section))
        return;
    // A field on the old page loses focus while it is still shown; focus outside this dialog is
    // left alone.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    const VantrelSettingsSection previous = _section;
    _section = section;
    ensureBuilt(section);
    _stack->setCurrentWidget(_slots.value(section));
    // Only the sound page is reported: going from sound to about sends one hide, from account to
    // about nothing.
    if (_in.onSectionShown) {
        if (previous == VantrelSettingsSection::sound && _built.contains(previous))
            _in.onSectionShown(_built.value(previous), false);
        if (section == VantrelSettingsSection::sound)
            _in.onSectionShown(_built.value(section), true);
    }
    syncTabs();
    syncSaving();
    _fade->stop();
    // Full opacity is set directly here, which also clears a partial value left by the fade just
    // stopped.
    if (VantrelMotion::isReduced(this)) {
        _fade->setStartValue(1.0);
        _fade->setEndValue(1.0);
        _opacity = 1;
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(_stack->graphicsEffect()))
            effect->setOpacity(1);
        return;
    }
    _fade->setStartValue(0.0);
    _fade->setEndValue(1.0);
    _fade->start();
}

// The caller must make sure the section has a slot. A null result is replaced by an empty widget
// and recorded like a real page, so the builder is not asked again and `_built` holds no null.
void VantrelSettingsDialog::ensureBuilt(VantrelSettingsSection section)
{
    if (_built.contains(section))
        return;
    QWidget *slot = _slots.value(section);
    QWidget *content = _in.section ? _in.section(section, slot) : nullptr;
    if (!content)
        content = new QWidget(slot);
    slot->layout()->addWidget(content);
    _built.insert(section, content);
}

void VantrelSettingsDialog::syncTabs()
{
    for (auto it = _tabs.cbegin(); it != _tabs.cend(); ++it)
        it.value()->setKind(it.key() == _section ? VantrelButton::Kind::primary : VantrelButton::Kind::quiet);
}

// Measures the card inside its padding. A width of 680 at text scale 1 keeps the tabs beside the
// content; 679, or any width at scale 1.5, puts them on top.
bool VantrelSettingsDialog::wantsTabsOnTop() const
{
    const QMargins padding = card()->layout() ? card()->layout()->contentsMargins() : QMargins();
    const int contentWidth = card()->width() - padding.left() - padding.right();
    return contentWidth < kSideTabsFromWidth || VantrelTextScale::of(this) >= kSideTabsBelowTextScale;
}

void VantrelSettingsDialog::resizeEvent(QResizeEvent *event)
{
    VantrelDialog::resizeEvent(event); // places the card first: its width decides the layout
    applyLayout(wantsTabsOnTop());
}

void VantrelSettingsDialog::applyLayout(bool tabsOnTop)
{
    // The content keeps its height in a tall window and gives way in a short one.
    constexpr int chrome = 2 * 24 + 44 + 40 + 32; // window margins, card padding, header and gaps
    const int room = isVisible() ? height() - chrome : kHeight;
    // In a window 500 high, `room` is 500 - 164 = 336: the stack gets 336 beside the tabs or 272
    // below them. At 300, `room` is 136 and is raised to 240; with tabs on top that leaves 176,
    // which the next line lifts to 188.
    const int contentHeight = std::clamp(room, kShortestContent, kHeight) - (tabsOnTop ? kTopRowHeight + 12 : 0);
    _stack->setFixedHeight(std::max(kShortestContent - kTopRowHeight, contentHeight));
    // Resizes that keep the arrangement stop here, after the height update. `_layoutApplied` lets
    // the constructor's call through, since it asks for the side layout that `_tabsOnTop` already
    // holds by default.
    if (_layoutApplied && _tabsOnTop == tabsOnTop)
        return;
    _layoutApplied = true;
    _tabsOnTop = tabsOnTop;
    _main->setDirection(tabsOnTop ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    _tabLayout->setDirection(tabsOnTop ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    for (VantrelButton *tab : std::as_const(_tabs)) {
        const QSize minimum = tabsOnTop ? kTopTabMinimum : kSideTabMinimum;
        tab->setMinimumSize(minimum);
        tab->setLeading(!tabsOnTop); // a column's labels start at its left edge
        tab->setSizePolicy(tabsOnTop ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    _tabScroll->setHorizontalScrollBarPolicy(tabsOnTop ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    _tabScroll->setVerticalScrollBarPolicy(tabsOnTop ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    if (tabsOnTop) {
        _tabScroll->setMinimumWidth(0);
        _tabScroll->setMaximumWidth(QWIDGETSIZE_MAX);
        _tabScroll->setFixedHeight(kTopRowHeight);
        // `setFixedSize` pins the width at the maximum as well, so the next line drops the minimum
        // to 0 and leaves only the thickness fixed.
        _divider->setFixedSize(QWIDGETSIZE_MAX, 1);
        _divider->setMinimumWidth(0);
        _divider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        // A fixed height sets both limits, so both must be released here, or the column would stay
        // 52 high after leaving the top row.
        _tabScroll->setMinimumHeight(0);
        _tabScroll->setMaximumHeight(QWIDGETSIZE_MAX);
        _tabScroll->setFixedWidth(kSideColumnWidth);
        _divider->setFixedWidth(1);
        _divider->setMinimumHeight(0);
        _divider->setMaximumHeight(QWIDGETSIZE_MAX);
        _divider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    // A scrolling row shows its tabs at their natural widths; a column makes them as wide as itself.
    _tabBar->setMinimumWidth(tabsOnTop ? _tabBar->sizeHint().width() : 0);
}
