#pragma once

// The moderation positions: reports (status changes), users (ban and unban), islands (browse)
// and the voice-bubble archive. Read-only for an auditor: no row buttons, the voice-bubble form
// disabled. The writes are console actions; their outcome shows in the page's banners.

#include "features/ops/controllers/ops_console_state.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <memory>

class OpsConsoleController;
class OpsTextField;
class QPushButton;

class OpsReportsPanel final : public OpsPanelFrame {
    Q_OBJECT

public:
    OpsReportsPanel(std::shared_ptr<OpsConsoleController> controller, bool readOnly, QWidget *parent = nullptr);
    void apply(const OpsConsoleState &state);

private:
    std::shared_ptr<OpsConsoleController> _controller;
    bool _readOnly;
    OpsPagedSlice<OpsReport> _slice;
};

class OpsUsersPanel final : public OpsPanelFrame {
    Q_OBJECT

public:
    OpsUsersPanel(std::shared_ptr<OpsConsoleController> controller, bool readOnly, QWidget *parent = nullptr);
    void apply(const OpsConsoleState &state);

private:
    std::shared_ptr<OpsConsoleController> _controller;
    bool _readOnly;
    OpsPagedSlice<OpsUser> _slice;
};

class OpsIslandsPanel final : public OpsPanelFrame {
    Q_OBJECT

public:
    explicit OpsIslandsPanel(std::shared_ptr<OpsConsoleController> controller, QWidget *parent = nullptr);
    void apply(const OpsConsoleState &state);

private:
    std::shared_ptr<OpsConsoleController> _controller;
    OpsPagedSlice<OpsIsland> _slice;
};

// "Voice Bubble Moderation": the id and reason inputs (kept as typed after an action) and the
// archive and restore buttons, enabled while no action runs and unless read-only.
class OpsVoiceBubbleModerationPanel final : public OpsPanelFrame {
    Q_OBJECT

public:
    OpsVoiceBubbleModerationPanel(std::shared_ptr<OpsConsoleController> controller, bool readOnly,
                                  QWidget *parent = nullptr);
    void apply(const OpsConsoleState &state);

private:
    std::shared_ptr<OpsConsoleController> _controller;
    bool _readOnly;
    OpsTextField *_id;
    OpsTextField *_reason;
    QPushButton *_archive;
    QPushButton *_restore;
};
