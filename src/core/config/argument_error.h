#pragma once

#include <QString>

#include <stdexcept>

// A caller passed a value that the function never accepts: a programming error, not a failure
// of the service. Carries the argument's name and the rejected value.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(const QString &name, const QString &invalidValue, const QString &message)
        : std::invalid_argument(("Invalid argument (" + name + "): " + message + ": \"" + invalidValue + '"')
                                    .toStdString())
        , _name(name)
        , _invalidValue(invalidValue)
    {
    }

    [[nodiscard]] const QString &name() const { return _name; }
    [[nodiscard]] const QString &invalidValue() const { return _invalidValue; }

private:
    QString _name;
    QString _invalidValue;
};
