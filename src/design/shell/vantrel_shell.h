#pragma once

// VantrelShell: the scaffold of ordinary full pages (diagnostics, password reset, profile,
// onboarding, …): a header with an optional back button ("返回"), a one-line title and subtitle
// and trailing action widgets, then the body taking the remaining height.
//
//   auto *shell = new VantrelShell({.title = "诊断", .subtitle = "…", .backAction = [&] { … }});
//   shell->addHeaderAction(new ManualRefreshButton(…));
//   shell->setBody(content);

#include <QWidget>

#include <functional>

class ElidedLabel;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

class VantrelShell final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString title;
        QString subtitle;
        std::function<void()> backAction; // no back button when empty
        bool backEnabled = true;
    };

    explicit VantrelShell(Options options, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    void setBackEnabled(bool enabled);
    // Takes ownership; actions are shown in the order added.
    void addHeaderAction(QWidget *action);
    // Takes ownership; replaces (and deletes) the previous body.
    void setBody(QWidget *body);

    [[nodiscard]] QToolButton *backButton() const { return _back; }
    [[nodiscard]] ElidedLabel *titleLabel() const { return _title; }
    [[nodiscard]] ElidedLabel *subtitleLabel() const { return _subtitle; }
    [[nodiscard]] QWidget *body() const { return _body; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *_back = nullptr;
    ElidedLabel *_title;
    ElidedLabel *_subtitle;
    QHBoxLayout *_header;
    QVBoxLayout *_column;
    QWidget *_body = nullptr;
};
