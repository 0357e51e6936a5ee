/*
 * Builds the idea form and keeps it in step with the workspace. User edits go one way, from a
 * control's signal to a workspace setter; the display goes the other way, from a changed signal to
 * sync(), which derives a fresh view and applies it to the controls. The form therefore keeps no
 * input of its own beyond the last view applied, which serves to skip needless updates.
 */
#include "features/island_scene/authoring/presentation/authoring_generation_form.h"

#include "base/async/shared_future.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_choice.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_text_field.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/authoring/presentation/authoring_panel_text.h"
#include "shared/errors/format_error.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kGap = 10;
// These serve as entry keys of the mode choice: sync() selects by them and chooseMode() gets them
// back.
const QString kWhole = QStringLiteral("WHOLE_ISLAND");
const QString kLocal = QStringLiteral("LOCAL");

} // namespace

AuthoringGenerationForm::AuthoringGenerationForm(std::shared_ptr<AuthoringWorkspace> workspace, QStringList regionIds,
                                                 QWidget *parent)
    : QWidget(parent)
    , _workspace(std::move(workspace))
    , _regionIds(std::move(regionIds))
{
    setObjectName(QStringLiteral("authoring-generation-form"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);
    const VantrelTheme *theme = VantrelTheme::of(this).get();
    _restored = authoring_panel::text(this, QStringLiteral("已恢复本机输入；生成仍需你确认。"),
                                      theme->textTheme.bodySmall, T::mutedInk,
                                      QStringLiteral("authoring-input-restored"));
    _draft = authoring_panel::text(this, QStringLiteral("本机草稿暂时无法保存或恢复，请保留当前输入。"),
                                   theme->textTheme.bodySmall, T::error, QStringLiteral("authoring-draft-unavailable"));
    _prompt = new VantrelTextField({.label = QStringLiteral("描述你的岛屿构想"),
                                    .placeholder = QStringLiteral("例如：临海小屋、松林和暖灯小径"),
                                    .key = QStringLiteral("scene-world-authoring-prompt"),
                                    .lines = 3},
                                   this);
    _mode = new VantrelChoice({.label = QStringLiteral("生成范围"), .key = QStringLiteral("authoring-mode")}, this);
    _region = new VantrelChoice({.label = QStringLiteral("局部区域"), .key = QStringLiteral("authoring-region")}, this);
    _generate = new VantrelButton({.text = QStringLiteral("生成方案"), .kind = VantrelButton::Kind::primary,
                                   .icon = VantrelIcon::autoAwesome, .key = QStringLiteral("scene-world-authoring-generate"),
                                   .stretch = true},
                                  this);
    // The order of this list is the order from top to bottom. All parts are added once, and sync()
    // only shows or hides the notices and the region choice.
    for (QWidget *part : std::initializer_list<QWidget *>{_restored, _draft, _prompt, _mode, _region, _generate}) {
        column->addWidget(part);
    }

    connect(_prompt, &VantrelTextField::textEdited, this, [this] { _workspace->setPrompt(_prompt->text()); });
    connect(_mode, &VantrelChoice::chosen, this, &AuthoringGenerationForm::chooseMode);
    connect(_region, &VantrelChoice::chosen, this, &AuthoringGenerationForm::chooseRegion);
    // The click does not wait for the task: spawn starts it, and its progress reaches the form
    // through the changed signals below.
    connect(_generate, &QAbstractButton::clicked, this, [this] { async::spawn(_workspace->generateExplicit()); });
    // The view draws on both the workspace and its controller, so a change in either must lead to
    // sync(). With `this` as the context, the connections end when the form is destroyed, even if
    // others still share the workspace.
    connect(_workspace.get(), &AuthoringWorkspace::changed, this, &AuthoringGenerationForm::sync);
    connect(&_workspace->controller(), &AuthoringContinuityController::changed, this, &AuthoringGenerationForm::sync);
    // Has to come last, since sync() uses every control created above; it also fills the mode
    // choice, which has no entries until then.
    sync();
}

void AuthoringGenerationForm::sync()
{
    // Typing sends the text to the workspace, whose change signal can lead straight back here.
    // Writing only on a difference leaves the field alone while the user types, yet still brings
    // in a prompt set from elsewhere.
    if (_prompt->text() != _workspace->prompt()) {
        _prompt->setText(_workspace->prompt());
    }
    const AuthoringFormView view = authoringFormView(*_workspace, _regionIds);
    // The field drops its error on every keystroke; it stays while the prompt is still invalid.
    if (_prompt->error() != view.promptError) {
        _prompt->setError(view.promptError);
    }
    // The prompt text and its error are handled before this return because the field can change by
    // itself while the view stays equal. _synced forces the first pass through, when _view is only
    // a default value.
    if (_synced && view == _view) {
        return;
    }
    const bool modeChanged = !_synced || view.mode != _view.mode;
    _synced = true;
    _view = view;
    _restored->setVisible(view.restoredNotice);
    _draft->setVisible(view.draftNotice);
    _prompt->setError(view.promptError);
    // The entries are set again only when the mode differs or on the first pass, so a change
    // elsewhere, such as a new notice, does not rebuild this choice.
    if (modeChanged) {
        _mode->setEntries({{kWhole, QStringLiteral("整岛构想")}, {kLocal, QStringLiteral("局部构想")}},
                          view.mode == AuthoringMode::local ? kLocal : kWhole, QStringLiteral("生成范围"));
    }
    _region->setVisible(view.regions);
    if (view.regions) {
        QList<VantrelChoice::Entry> entries;
        for (const QString &id : _regionIds) {
            // The region id is both the entry's key and its visible label.
            entries.append({id, id});
        }
        _region->setEntries(entries, view.selectedRegion, view.regionHint);
    }
    _generate->setEnabled(view.generateEnabled);
}

void AuthoringGenerationForm::chooseMode(const QString &value)
{
    // The current scope goes along with the new mode, so switching the mode does not itself choose
    // another region. Any key other than kLocal means the whole island.
    _workspace->setMode(value == kLocal ? AuthoringMode::local : AuthoringMode::wholeIsland, _workspace->scope());
}

void AuthoringGenerationForm::chooseRegion(const QString &regionId)
{
    try {
        // This is the same check, with the same limit of 80, that the AuthoringRegionScope
        // constructor makes, so the construction below cannot fail for this id and no exception
        // leaves the slot for a bad one.
        authoringText(regionId, 80);
    } catch (const FormatError &) {
        return; // not a region id this client can send: nothing changes
    }
    // Choosing a region also sets local mode, so mode and scope reach the workspace in one call.
    _workspace->setMode(AuthoringMode::local, AuthoringScope(AuthoringRegionScope(regionId)));
}
