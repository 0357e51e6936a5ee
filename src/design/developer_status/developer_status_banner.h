/*
 * Declares the banner and the content it shows, an icon, a text and a tone. The mapping from state
 * to content is static, so it can be used without creating a widget.
 */
#pragma once

// DeveloperStatusBanner: the two-line API status strip at the top of the developer sign-in
// page. Fed the controller's state: connect changed() to apply(state()).

#include "design/developer_status/developer_status_controller.h"
#include "design/widgets/vantrel_icons.h"

#include <QWidget>

class QLabel;

// Selects the colours of icon, fill and border; loading counts as ready, offline as error.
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

    void apply(const DeveloperStatusControllerState &state);
    // Holds the full text, even while the label shows a shortened one.
    [[nodiscard]] const DeveloperStatusBannerContent &content() const { return _content; }
    [[nodiscard]] QLabel *textLabel() const { return _text; }

    [[nodiscard]] static DeveloperStatusBannerContent contentForState(const DeveloperStatusControllerState &state);
    [[nodiscard]] static QString readyLabel(const DeveloperStatus &status);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateText();

    DeveloperStatusBannerContent _content;
    QLabel *_icon;
    QLabel *_text;
};
