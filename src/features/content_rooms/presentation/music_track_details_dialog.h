#pragma once

// "加入岛屿歌单": the file's name and length, a title prefilled from the file name and an
// optional artist. Confirming needs a title; both are trimmed.

#include "design/controls/vantrel_dialog.h"

#include <optional>

class QLineEdit;
class VantrelTextField;
struct ContentMediaDraft;

// What a picked file joins the playlist as: the title and the artist the user confirmed.
struct MusicTrackDetails {
    QString title;
    std::optional<QString> artist;
};

class MusicTrackDetailsDialog final : public VantrelDialog {
    Q_OBJECT

public:
    static constexpr int titleLength = 120;
    static constexpr int artistLength = 80;

    MusicTrackDetailsDialog(const ContentMediaDraft &draft, QWidget *parent = nullptr);

    // The name before its last dot (a leading dot starts no extension), trimmed; "未命名音乐" when empty.
    [[nodiscard]] static QString titleFromFile(const QString &fileName);
    [[nodiscard]] std::optional<MusicTrackDetails> details() const { return _details; }
    [[nodiscard]] QLineEdit *titleField() const;
    [[nodiscard]] QLineEdit *artistField() const;
    [[nodiscard]] VantrelButton *confirmButton() const { return _confirm; }

private:
    void confirm();

    VantrelTextField *_title = nullptr;
    VantrelTextField *_artist = nullptr;
    VantrelButton *_confirm = nullptr;
    std::optional<MusicTrackDetails> _details;
};
