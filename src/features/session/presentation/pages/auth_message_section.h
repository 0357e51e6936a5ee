#pragma once

// AuthMessageSection: a heading, a text and at most one filled button; the sign-in page's
// notices for a build that cannot reach the service, a missing account service and a disabled
// developer sign-in.

#include <QWidget>

class AuthButton;
class QLabel;

class AuthMessageSection final : public QWidget {
    Q_OBJECT

public:
    AuthMessageSection(const QString &key, const QString &heading, const QString &text,
                       const QString &buttonLabel = QString(), QWidget *parent = nullptr);

    // "暂时无法连接服务": no control, the frame's help button stays.
    [[nodiscard]] static AuthMessageSection *endpointConfigurationMissing(QWidget *parent = nullptr);
    // "暂时无法登录".
    [[nodiscard]] static AuthMessageSection *hostedAuthConfigurationMissing(QWidget *parent = nullptr);
    // "开发登录已禁用" with the button "使用正式账号入口".
    [[nodiscard]] static AuthMessageSection *devLoginDisabled(QWidget *parent = nullptr);

    [[nodiscard]] QLabel *headingLabel() const { return _heading; }
    [[nodiscard]] QLabel *textLabel() const { return _text; }
    // Null when the section has no button.
    [[nodiscard]] AuthButton *button() const { return _button; }

signals:
    void buttonClicked();

protected:
    bool event(QEvent *event) override;

private:
    QLabel *_heading;
    QLabel *_text;
    AuthButton *_button = nullptr;
};
