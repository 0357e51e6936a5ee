#pragma once

// The full-window viewer of a chat image: the picture centred in 90 % of the width and 84 % of
// the height over a dark veil (a tap beside the picture closes it), zoomed with the wheel
// between 0.75 and 5 times, and the round "保存图片" and "关闭" buttons at the top right. Saving
// asks for a file and replaces it only with the whole picture; closing the viewer while it saves
// cancels the download, which leaves no file behind.

#include "design/controls/vantrel_dialog.h"

#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class ChatSpinner;
class ContentRoomDownloadToken;
class ContentRoomFileSaver;

class ChatImageViewer final : public VantrelDialog {
    Q_OBJECT

public:
    struct Inputs {
        QString fileName;
        QString url;
        std::function<QCoro::Task<QImage>(QString key, QString url, QSize bound)> loadImage;
        std::shared_ptr<const ContentRoomFileSaver> saver;
        // The save dialog; by default the platform's.
        std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)> chooseSavePath;
    };

    ChatImageViewer(Inputs inputs, QWidget *parent = nullptr);
    ~ChatImageViewer() override;

    [[nodiscard]] bool isSaving() const { return static_cast<bool>(_token); }
    QCoro::Task<void> save();
    [[nodiscard]] double zoom() const;
    // The picture's box in the viewer as drawn now (a placeholder's while it loads or fails).
    [[nodiscard]] QRectF pictureBox() const;
    // Whether the picture arrived, failed, or neither yet.
    [[nodiscard]] bool hasPicture() const;
    [[nodiscard]] bool hasFailed() const;

protected:
    void done(int result) override;

private:
    class Picture;
    QCoro::Task<void> load();

    Inputs _inputs;
    Picture *_picture = nullptr;
    std::shared_ptr<ContentRoomDownloadToken> _token;
    VantrelIconButton *_save = nullptr;
    ChatSpinner *_saving = nullptr;
};

// Opens the viewer over `context`'s window.
void showChatImageViewer(QWidget *context, ChatImageViewer::Inputs inputs);
