#pragma once

// The full-screen viewer of a chat image: the picture centred in 90 % of the width and 84 % of
// the height over a dark backdrop (a tap on the backdrop closes it), zoomed with the wheel
// between 0.75 and 5 times, and the round "关闭" and "保存图片" buttons. Saving asks for a file
// and replaces it only with the whole picture; closing the viewer while it saves cancels the
// download, which leaves no file behind.

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class ContentRoomDownloadToken;
class ContentRoomFileSaver;
class QToolButton;
class ChatSpinner;

class ChatImageViewer final : public QDialog {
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
    [[nodiscard]] double zoom() const { return _zoom; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void done(int result) override;

private:
    QCoro::Task<void> load();
    [[nodiscard]] QRectF pictureBox() const;

    Inputs _inputs;
    QImage _picture;
    bool _failed = false;
    double _zoom = 1.0;
    std::shared_ptr<ContentRoomDownloadToken> _token;
    QToolButton *_close = nullptr;
    QToolButton *_save = nullptr;
    ChatSpinner *_saving = nullptr;
};

// Opens the viewer over `context`'s window.
void showChatImageViewer(QWidget *context, ChatImageViewer::Inputs inputs);
