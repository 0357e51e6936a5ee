#pragma once

#include "design/controls/vantrel_dialog.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class VantrelTextField;

// "重命名语音房": the room's name in a field (at most 80 characters), saved through the caller's
// action. A blank or too long name is refused before anything is sent; the same name closes at
// once; a refused save keeps the dialog open with the caller's failure text. Neither Escape nor
// the buttons close it while a save runs.
class VoiceRoomNameDialog final : public VantrelDialog {
    Q_OBJECT

public:
    static constexpr int maximumLength = 80;
    using Save = std::function<QCoro::Task<bool>(QString name)>;
    using FailureText = std::function<std::optional<QString>()>;

    VoiceRoomNameDialog(QString currentName, Save save, FailureText failureText, QWidget *parent = nullptr);

    QCoro::Task<void> save();
    [[nodiscard]] bool isSaving() const { return _saving; }
    [[nodiscard]] VantrelTextField *field() const { return _field; }
    [[nodiscard]] QString error() const;

    void reject() override;

private:
    void setSaving(bool saving);

    QString _current;
    Save _save;
    FailureText _failureText;
    bool _saving = false;
    VantrelTextField *_field = nullptr;
    VantrelButton *_cancel = nullptr;
    VantrelButton *_submit = nullptr;
};
