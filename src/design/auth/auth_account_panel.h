#pragma once

// AuthAccountPanel: the rounded account card (at most 420 px wide, 28 px inside) that holds the
// sign-in page's sections under warmAuthPanelTheme of the surrounding theme.

#include <QWidget>

class AuthAccountPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxWidth = 420;
    static constexpr QRgb surface = 0xF5F8FCFF;

    explicit AuthAccountPanel(QWidget *content, QWidget *parent = nullptr);
    [[nodiscard]] QWidget *content() const { return _content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_content;
};
