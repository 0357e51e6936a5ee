#pragma once

#include <QString>

#include <exception>
#include <string>

// A picked file or a crop that the avatar processor refuses; the message is shown as it is.
class AvatarImageProcessingException final : public std::exception {
public:
    AvatarImageProcessingException(QString code, QString message)
        : _code(std::move(code)), _message(std::move(message)), _what(_code.toStdString())
    {
    }

    [[nodiscard]] const QString &code() const { return _code; }
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] const char *what() const noexcept override { return _what.c_str(); }

    [[nodiscard]] static AvatarImageProcessingException fileEmpty();
    [[nodiscard]] static AvatarImageProcessingException fileTooLarge();
    [[nodiscard]] static AvatarImageProcessingException unsupported();
    [[nodiscard]] static AvatarImageProcessingException dimensionsTooLarge();
    [[nodiscard]] static AvatarImageProcessingException imageChanged();
    [[nodiscard]] static AvatarImageProcessingException cropInvalid();

private:
    QString _code;
    QString _message;
    std::string _what;
};

// The decoder itself failed on damaged data. Not one of the processor's own refusals: the
// profile page shows its general reading failure for it.
class AvatarImageDecodeError final : public std::exception {
public:
    [[nodiscard]] const char *what() const noexcept override { return "avatar image data could not be decoded"; }
};
