#pragma once

// The dialog of a link message: "发送安全链接", an https URL (prefilled "https://") and an
// optional caption of at most 240 characters. "发送" closes it with the parsed URL written back as
// text only when it is https with a host and no user information (at most 2048 characters);
// otherwise "请输入安全的 HTTPS 完整链接。" shows under the field until the next edit.

#include "design/controls/vantrel_dialog.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLineEdit;
class VantrelTextField;

struct ComposedLink {
    std::optional<QString> caption;
    QString url;

    friend bool operator==(const ComposedLink &, const ComposedLink &) = default;
};

class LinkComposerDialog final : public VantrelDialog {
    Q_OBJECT

public:
    static constexpr int captionLength = 240;

    explicit LinkComposerDialog(QWidget *parent = nullptr);

    [[nodiscard]] const std::optional<ComposedLink> &result() const { return _result; }
    [[nodiscard]] QLineEdit *urlField() const;
    [[nodiscard]] QLineEdit *captionField() const;
    [[nodiscard]] QString error() const;
    void submit();

private:
    VantrelTextField *_url = nullptr;
    VantrelTextField *_caption = nullptr;
    std::optional<ComposedLink> _result;
};

// Shows the dialog over `context` and gives what it closed with (none when cancelled).
[[nodiscard]] QCoro::Task<std::optional<ComposedLink>> showLinkComposerDialog(QWidget *context);
