#pragma once

// DeveloperStatusBanner: the two-line API status strip at the top of the developer sign-in
// page. Built over the controller it follows (or fed states with apply()).

#include "features/developer_status/controllers/developer_status_controller.h"
#include "design/widgets/vantrel_icons.h"

#include <QWidget>

#include <memory>

class QLabel;

enum class DeveloperStatusTone { ready, error };

struct DeveloperStatusBannerContent final {
    VantrelIcon icon;
    QString text;
    DeveloperStatusTone tone;
};

class DeveloperStatusBanner final : public QWidget {
    Q_OBJECT

public:
    explicit DeveloperStatusBanner(QWidget *parent = nullptr);
    // Shows the controller's state now and on every change; keeps the controller alive.
    explicit DeveloperStatusBanner(std::shared_ptr<DeveloperStatusController> controller, QWidget *parent = nullptr);

    void apply(const DeveloperStatusControllerState &state);
    [[nodiscard]] const DeveloperStatusBannerContent &content() const { return _content; }
    [[nodiscard]] QLabel *textLabel() const { return _text; }

    [[nodiscard]] static DeveloperStatusBannerContent contentForState(const DeveloperStatusControllerState &state);
    [[nodiscard]] static QString readyLabel(const DeveloperStatus &status);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateText();

    std::shared_ptr<DeveloperStatusController> _controller;
    DeveloperStatusBannerContent _content;
    QLabel *_icon;
    QLabel *_text;
};
