#pragma once

// A touch edit staged for the confirmation row: written only when the user confirms, and only if
// its check still passes then. While the confirmed action runs nothing new can be staged or
// confirmed, so a double press on "确认" writes once.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class SceneInputConfirmation final {
public:
    using Action = std::function<QCoro::Task<void>()>;
    using Check = std::function<bool()>;

    SceneInputConfirmation() = default;
    ~SceneInputConfirmation() { *_alive = false; }
    SceneInputConfirmation(const SceneInputConfirmation &) = delete;
    SceneInputConfirmation &operator=(const SceneInputConfirmation &) = delete;

    // Refused while confirming.
    bool stage(Action action, Check check);
    // Runs the staged action when its check passes now; a failing check drops the edit silently.
    // A failing action clears confirming and passes its failure on.
    QCoro::Task<void> confirm();
    void cancel()
    {
        _action = {};
        _check = {};
    }

    [[nodiscard]] bool staged() const { return bool(_action); }
    [[nodiscard]] bool confirming() const { return _confirming; }

private:
    Action _action;
    Check _check;
    bool _confirming = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
