#pragma once

#include <QString>

#include <stdexcept>

// A token write that did not complete. `operation` names it: "saveAccessToken",
// "saveHostedSession" or "clearAccessToken"; the text is "AuthTokenStorageException(<operation>)".
class AuthTokenStorageException : public std::runtime_error {
public:
    explicit AuthTokenStorageException(const QString &operation)
        : std::runtime_error("AuthTokenStorageException(" + operation.toStdString() + ")"), _operation(operation)
    {
    }

    [[nodiscard]] const QString &operation() const { return _operation; }

private:
    QString _operation;
};
