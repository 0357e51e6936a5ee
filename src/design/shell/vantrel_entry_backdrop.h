#pragma once

// VantrelEntryBackdrop: the sea backdrop of the start-up and sign-in screens. The packaged sea
// picture covers the area (screen-tinted), the child fills it, and on top, ignoring the
// pointer, the title "汀澜屿 Vantrel" with an optional progress line (a static line when
// animations are reduced). A picture that cannot be loaded leaves the plain backdrop colour.
// The start-up cover, the start page and the sign-in pages all show it, often several at once:
// the picture is decoded once for all of them, on a worker from the moment the first backdrop is
// made, and each backdrop composes the scaled, tinted picture once per size, on a worker from the
// moment it is on screen at that size.

#include "base/async/pool_value.h"

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QWidget>

#include <memory>

class QLabel;
class VantrelProgressLine;

class VantrelEntryBackdrop final : public QWidget {
    Q_OBJECT

public:
    static constexpr char defaultPicture[] = ":/assets/images/auth/vantrel_entry_sea.webp";

    explicit VantrelEntryBackdrop(QWidget *child = nullptr, QWidget *parent = nullptr,
                                  const QString &picturePath = QString::fromLatin1(defaultPicture));

    // Takes ownership; replaces (and deletes) the previous child.
    void setChild(QWidget *child);
    void setShowProgress(bool show);

    [[nodiscard]] QWidget *child() const { return _child; }
    [[nodiscard]] QLabel *titleLabel() const { return _title; }
    [[nodiscard]] VantrelProgressLine *progressLine() const { return _progress; }
    [[nodiscard]] bool hasPicture() const { return !picture().isNull(); }
    // Left edge of the title column for a width: 7 % from 600 px up, else 24 px.
    [[nodiscard]] static int titleLeftInset(int width);
    // How many times the backdrop was made ready to draw: once per size, not once per repaint.
    [[nodiscard]] int paintedBuilds() const { return _paintedBuilds; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void layoutOverlay();
    [[nodiscard]] std::shared_ptr<async::PoolValue<QImage>> decode() const;
    [[nodiscard]] QImage picture() const;
    // Starts composing the backdrop for the present size on a worker, unless it is composed.
    void prepareComposed();
    [[nodiscard]] const QPixmap &painted();

    QString _picturePath;
    QPixmap _painted; // the backdrop as drawn, at _painted's size in device pixels
    int _paintedBuilds = 0;
    async::PoolMakingFor<QSize, QImage> _composing;
    QWidget *_child = nullptr;
    QWidget *_overlay;
    QLabel *_title;
    VantrelProgressLine *_progress;
    bool _showProgress = false;
};
