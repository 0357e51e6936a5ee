/*
 * Shows one chat image in a dialog, with wheel zoom and a save button. The constructor builds the
 * picture widget and buttons and starts load(), which hands its result to Picture; Picture then
 * works out the geometry, paints and handles the mouse. save() runs as a second coroutine, with
 * _token serving both as its busy flag and as the handle through which closing cancels it. Either
 * coroutine may resume after the viewer is gone, so each checks a QPointer before it touches a
 * member again.
 */
#include "features/content_rooms/presentation/chat_image_viewer.h"

#include "base/async/outcome.h"
#include "design/shell/vantrel_message_bar.h"
#include "features/content_rooms/data/content_room_file_saver.h"
#include "features/content_rooms/presentation/chat_icons.h"
#include "features/content_rooms/presentation/chat_message_parts.h"
#include "features/content_rooms/presentation/content_room_file_dialogs.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Side of both round buttons; the constructor also uses it to centre the spinner.
constexpr int kButton = 44;
constexpr double kMinZoom = 0.75;
constexpr double kMaxZoom = 5.0;
constexpr double kWidthShare = 0.9;
constexpr double kHeightShare = 0.84;
constexpr QSize kPlaceholder(240, 160);
const QColor kPlaceholderInk(220, 230, 240);

} // namespace

// The picture, fitted and zoomed about the viewer's centre; a release beside it asks to close.
class ChatImageViewer::Picture final : public QWidget {
public:
    explicit Picture(ChatImageViewer *viewer) : QWidget(viewer->card()), _viewer(viewer)
    {
        setObjectName(QStringLiteral("chat-image-viewer-picture"));
        setAccessibleName(QStringLiteral("聊天图片大图"));
    }

    // Hides QWidget::show() and takes the load result instead. A null image counts as a failure,
    // so the loader needs no separate error path.
    void show(QImage picture)
    {
        _image = std::move(picture);
        _failed = _image.isNull();
        update();
    }
    void fail()
    {
        _failed = true;
        update();
    }
    [[nodiscard]] bool hasImage() const { return !_image.isNull(); }
    [[nodiscard]] bool failed() const { return _failed; }
    [[nodiscard]] double zoom() const { return _zoom; }

    // Computed anew on each call, so painting and hit testing agree after a resize or zoom. In a
    // 1000 by 800 widget the area is 900 by 672; a 1600 by 900 image fits as 900 by 506.25, and at
    // zoom 2 it is 1800 wide with its left edge at -400. Small images are scaled up to the area
    // too.
    [[nodiscard]] QRectF box() const
    {
        if (_image.isNull()) {
            return QRectF(QPointF((width() - kPlaceholder.width()) / 2.0, (height() - kPlaceholder.height()) / 2.0),
                          QSizeF(kPlaceholder));
        }
        const QSizeF area(width() * kWidthShare, height() * kHeightShare);
        const QSizeF fitted = QSizeF(_image.size()).scaled(area, Qt::KeepAspectRatio) * _zoom;
        return QRectF(QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0), fitted);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF at = box();
        // While the picture is still loading neither branch applies and nothing is drawn.
        if (!_image.isNull()) {
            painter.drawImage(at, _image);
        } else if (_failed) {
            paintChatIcon(painter, ChatIcon::hiddenPicture, QRectF(at.center().x() - 18, at.center().y() - 30, 36, 36),
                          kPlaceholderInk);
            painter.setPen(kPlaceholderInk);
            painter.drawText(QRectF(at.left(), at.center().y() + 12, at.width(), 24), Qt::AlignCenter,
                             QStringLiteral("媒体暂时无法读取"));
        }
    }

    // Accepting the press keeps it from passing to the parent, so press and release are both dealt
    // with here.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The picture absorbs taps; beside it they close the viewer.
        if (event->button() == Qt::LeftButton && !box().contains(event->position())) {
            _viewer->reject();
        }
    }

    void wheelEvent(QWheelEvent *event) override
    {
        // A usual wheel notch reports 120, and finer devices give fractions of a step. Each notch
        // multiplies by 1.15, so from 1.0 the upper limit is reached on the 12th notch up and the
        // lower one on the 3rd down.
        const double steps = event->angleDelta().y() / 120.0;
        _zoom = std::clamp(_zoom * std::pow(1.15, steps), kMinZoom, kMaxZoom);
        update();
    }

private:
    ChatImageViewer *_viewer;
    QImage _image;
    bool _failed = false;
    double _zoom = 1.0;
};

ChatImageViewer::ChatImageViewer(Inputs inputs, QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("聊天图片大图"), .key = QStringLiteral("chat-image-viewer"),
                     .width = 960, .frame = Frame::picture},
                    parent),
      _inputs(std::move(inputs))
{
    _picture = new Picture(this);
    bodyLayout()->addWidget(_picture, 1);
    _save = addIconAction({.icon = VantrelIcon::download, .label = QStringLiteral("保存图片"),
                           .key = QStringLiteral("chat-image-viewer-save"), .size = {kButton, kButton}});
    auto *close = addIconAction({.icon = VantrelIcon::close, .label = QStringLiteral("关闭"),
                                 .key = QStringLiteral("chat-image-viewer-close"), .size = {kButton, kButton}});
    // The spinner is a child of the save button and sits in its middle, at (44 - 20) / 2 = 12 on
    // both axes. It stays hidden until save() swaps it for the glyph.
    _saving = new ChatSpinner(20, _save);
    _saving->move((kButton - _saving->width()) / 2, (kButton - _saving->height()) / 2);
    _saving->hide();
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    // Dropping the QCoro task does not stop it; the coroutine runs on by itself.
    connect(_save, &QAbstractButton::clicked, this, [this] { (void)save(); });
    // Fills in the platform's dialog when the caller gave none. The guarded pointer matters
    // because the saver may ask for a path after the viewer has been deleted; the answer is then
    // no path.
    if (!_inputs.chooseSavePath) {
        QPointer<ChatImageViewer> self(this);
        _inputs.chooseSavePath = [self](QString name) -> QCoro::Task<std::optional<QString>> {
            if (!self) {
                co_return std::nullopt;
            }
            co_return co_await chooseImageSavePath(self, std::move(name));
        };
    }
    (void)load();
}

// Covers a viewer deleted without passing through done(), for example together with its parent
// window.
ChatImageViewer::~ChatImageViewer()
{
    if (_token) {
        _token->cancel(QStringLiteral("image-viewer-closed"));
    }
}

double ChatImageViewer::zoom() const
{
    return _picture->zoom();
}

// Picture works in its own coordinates; this shifts the box into the viewer's.
QRectF ChatImageViewer::pictureBox() const
{
    return _picture->box().translated(_picture->mapTo(this, QPoint(0, 0)));
}

bool ChatImageViewer::hasPicture() const
{
    return _picture->hasImage();
}

bool ChatImageViewer::hasFailed() const
{
    return _picture->failed();
}

// QDialog's reject() and accept() both end here, so the download is cancelled however the dialog
// is finished.
void ChatImageViewer::done(int result)
{
    if (_token) {
        _token->cancel(QStringLiteral("image-viewer-closed")); // the save removes its partial file
    }
    VantrelDialog::done(result);
}

QCoro::Task<void> ChatImageViewer::load()
{
    QPointer<ChatImageViewer> self(this);
    if (!_inputs.loadImage) {
        _picture->fail();
        co_return;
    }
    // Local copies live in the coroutine frame, so the loader and its arguments outlast a viewer
    // deleted during the wait.
    const auto loadImage = _inputs.loadImage;
    // The prefix keeps this key apart from the bare message id under which ChatMediaAttachment
    // loads its smaller picture.
    const QString key = QStringLiteral("viewer:") + _inputs.fileName;
    const QString url = _inputs.url;
    const QImage picture = co_await loadImage(key, url, QSize(2560, 2560));
    if (!self) {
        co_return;
    }
    _picture->show(picture);
}

QCoro::Task<void> ChatImageViewer::save()
{
    // A set token means a save is running, so a second call returns without effect.
    if (_token || !_inputs.saver) {
        co_return;
    }
    QPointer<ChatImageViewer> self(this);
    // The token is held twice: the member lets done() and the destructor cancel, while the local
    // copy tells this run whether the member is still its own.
    const auto token = ContentRoomDownloadToken::create();
    _token = token;
    _save->setEnabled(false);
    _save->setGlyphHidden(true);
    _saving->show();
    // This reference keeps the saver alive until the save has finished, even if the viewer goes
    // first.
    const auto saver = _inputs.saver;
    // attempt() turns a failure into a value, so the code below always gets to restore the button
    // while the viewer exists. A save that succeeds with an empty or false value shows neither
    // message.
    const auto saved = co_await async::attempt(
        saver->saveHttpsFile(token, _inputs.fileName, _inputs.url, _inputs.chooseSavePath));
    if (!self) {
        co_return; // closed meanwhile: nothing to tell
    }
    if (saved.succeeded() && saved.value()) {
        VantrelMessageBar::show(parentWidget() ? parentWidget() : this, QStringLiteral("图片已保存。"));
    } else if (saved.failed()) {
        VantrelMessageBar::show(parentWidget() ? parentWidget() : this, QStringLiteral("图片暂时无法保存，请重新打开后重试。"));
    }
    if (_token == token) {
        _token.reset();
    }
    _save->setEnabled(true);
    _save->setGlyphHidden(false);
    _saving->hide();
}

// open() returns at once, so the viewer cannot live on the stack; WA_DeleteOnClose frees it when
// it closes. Without a context it has no parent, and messages then appear on the viewer itself.
void showChatImageViewer(QWidget *context, ChatImageViewer::Inputs inputs)
{
    QWidget *window = context ? context->window() : nullptr;
    auto *viewer = new ChatImageViewer(std::move(inputs), window);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setModal(true);
    viewer->open();
}
