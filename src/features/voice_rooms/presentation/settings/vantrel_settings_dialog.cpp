#include "features/voice_rooms/presentation/settings/vantrel_settings_dialog.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

namespace T = VantrelControlTokens;

constexpr int kWidth = 900;
constexpr int kHeight = 600; // of the content under the header
constexpr int kFadeMs = 160;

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

    for (VantrelSettingsSection section : {VantrelSettingsSection::account, VantrelSettingsSection::sound,
                                           VantrelSettingsSection::sharing, VantrelSettingsSection::about}) {
        if (section == _section || _in.sections.contains(section))
            _sections.append(section);
    }
    auto *main = new QHBoxLayout();
    main->setSpacing(12);
    auto *tabs = new QVBoxLayout();
    tabs->setSpacing(4);
    for (VantrelSettingsSection section : std::as_const(_sections)) {
        auto *tab = new VantrelButton({.text = label(section), .kind = VantrelButton::Kind::quiet, .icon = iconOf(section),
                                       .key = QStringLiteral("settings-tab-") + keyName(section), .large = true},
                                      this);
        tab->setMinimumWidth(160);
        connect(tab, &QAbstractButton::clicked, this, [this, section] { select(section); });
        _tabs.insert(section, tab);
        tabs->addWidget(tab);
    }
    tabs->addStretch(1);
    auto *tabColumn = new QWidget(this);
    tabColumn->setFixedWidth(180);
    tabColumn->setLayout(tabs);
    main->addWidget(tabColumn);
    _stack = new QStackedWidget(this);
    _stack->setFixedSize(kWidth - 180 - 12, kHeight);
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
    main->addWidget(_stack, 1);
    bodyLayout()->addLayout(main);

    if (_in.onSavingChanged)
        _savingLink = _in.onSavingChanged([this] { syncSaving(); });
    const VantrelSettingsSection first = _section;
    _section = VantrelSettingsSection(-1);
    select(first);
    _opacity = 1;
    _fade->stop();
    effect->setOpacity(1);
}

VantrelSettingsDialog::~VantrelSettingsDialog()
{
    if (_in.onSectionShown && _built.contains(VantrelSettingsSection::sound))
        _in.onSectionShown(_built.value(VantrelSettingsSection::sound), false);
}

bool VantrelSettingsDialog::isSaving() const
{
    return _in.saving && _built.contains(VantrelSettingsSection::account) && _in.saving();
}

void VantrelSettingsDialog::reject()
{
    if (!isSaving())
        VantrelDialog::reject();
}

void VantrelSettingsDialog::syncSaving()
{
    const bool saving = isSaving();
    _close->setEnabled(!saving);
    if (QWidget *about = _built.value(VantrelSettingsSection::about))
        about->setEnabled(!saving);
}

void VantrelSettingsDialog::select(VantrelSettingsSection section)
{
    if (section == _section || !_slots.contains(section))
        return;
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    const VantrelSettingsSection previous = _section;
    _section = section;
    if (!_built.contains(section)) {
        QWidget *slot = _slots.value(section);
        QWidget *content = _in.section ? _in.section(section, slot) : nullptr;
        if (!content)
            content = new QWidget(slot);
        slot->layout()->addWidget(content);
        _built.insert(section, content);
    }
    _stack->setCurrentWidget(_slots.value(section));
    if (_in.onSectionShown) {
        if (previous == VantrelSettingsSection::sound && _built.contains(previous))
            _in.onSectionShown(_built.value(previous), false);
        if (section == VantrelSettingsSection::sound)
            _in.onSectionShown(_built.value(section), true);
    }
    syncTabs();
    syncSaving();
    _fade->stop();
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

void VantrelSettingsDialog::syncTabs()
{
    for (auto it = _tabs.cbegin(); it != _tabs.cend(); ++it)
        it.value()->setKind(it.key() == _section ? VantrelButton::Kind::primary : VantrelButton::Kind::quiet);
}
