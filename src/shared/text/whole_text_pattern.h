#pragma once

// A pattern that must match the whole text, for identifiers, codes and file names.
//
//   static const WholeTextPattern id(u"[A-Za-z0-9_-]{1,128}");
//   if (!id.matches(text)) ...
//
// `^...$` with QRegularExpression also matches before one final "\n", and its case-insensitive
// mode folds Unicode (U+212A KELVIN SIGN matches "k"). Here the pattern is anchored at the very
// start and end of the text and is always case-sensitive: write the letters a pattern allows out
// ([A-Za-z], [0-9]).

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <optional>

class WholeTextPattern final {
public:
    explicit WholeTextPattern(QStringView pattern);

    [[nodiscard]] bool matches(QStringView text) const;
    // The match with its captures when the whole text matches.
    [[nodiscard]] std::optional<QRegularExpressionMatch> match(const QString &text) const;

private:
    QRegularExpression _expression;
};
