#pragma once

// AuthoringGenerationForm: the idea form of the authoring panel: the owner describes the idea,
// chooses whole-island or local generation and, for a local idea, a region of the island, and
// starts generation. Every change goes to the workspace, which keeps the input and its device
// draft and creates the job; the form only shows the workspace's input and the controller's
// generation block.
//
//   auto *form = new AuthoringGenerationForm(workspace, regionIds, this);

#include "features/island_scene/authoring/views/authoring_panel_view.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class AuthoringWorkspace;
class VantrelButton;
class VantrelChoice;
class VantrelText;
class VantrelTextField;

class AuthoringGenerationForm final : public QWidget {
    Q_OBJECT

public:
    AuthoringGenerationForm(std::shared_ptr<AuthoringWorkspace> workspace, QStringList regionIds,
                            QWidget *parent = nullptr);

    [[nodiscard]] const AuthoringFormView &view() const { return _view; }
    [[nodiscard]] VantrelTextField *promptField() const { return _prompt; }

private:
    void sync();
    void chooseMode(const QString &value);
    void chooseRegion(const QString &regionId);

    std::shared_ptr<AuthoringWorkspace> _workspace;
    QStringList _regionIds;
    AuthoringFormView _view;
    bool _synced = false;
    VantrelText *_restored = nullptr;
    VantrelText *_draft = nullptr;
    VantrelTextField *_prompt = nullptr;
    VantrelChoice *_mode = nullptr;
    VantrelChoice *_region = nullptr;
    VantrelButton *_generate = nullptr;
};
