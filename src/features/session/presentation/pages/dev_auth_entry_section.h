#pragma once

// DevAuthEntrySection: signing in with a developer user key, in builds that allow it. The field
// starts with the seeded default key of the build; the hint names it with the seeded island.

#include <QWidget>

#include <optional>

class AuthButton;
class AuthTextField;
class QLabel;

struct DevAuthEntryView {
    bool busy = false;
    std::optional<QString> failureText;
};

class DevAuthEntrySection final : public QWidget {
    Q_OBJECT

public:
    DevAuthEntrySection(const QString &seededUserKey, const QString &seededIslandName, QWidget *parent = nullptr);

    void apply(const DevAuthEntryView &view);

    [[nodiscard]] AuthTextField *userKeyField() const { return _key; }
    [[nodiscard]] AuthButton *enterButton() const { return _enter; }
    [[nodiscard]] QLabel *hint() const { return _hint; }

signals:
    void submitRequested();

protected:
    bool event(QEvent *event) override;

private:
    QLabel *_heading;
    QLabel *_hint;
    AuthTextField *_key;
    AuthButton *_enter;
};
