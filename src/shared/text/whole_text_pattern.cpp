/*
 * Compiles the anchored pattern once, so both queries run the same expression.
 */
#include "shared/text/whole_text_pattern.h"

WholeTextPattern::WholeTextPattern(QStringView pattern)
    : _expression(QRegularExpression::anchoredPattern(pattern))
{
    // Where asserts are compiled out, an invalid pattern simply matches nothing, so both queries
    // fail.
    Q_ASSERT_X(_expression.isValid(), "WholeTextPattern", "invalid pattern");
}

bool WholeTextPattern::matches(QStringView text) const
{
    return _expression.match(text).hasMatch();
}

std::optional<QRegularExpressionMatch> WholeTextPattern::match(const QString &text) const
{
    QRegularExpressionMatch found = _expression.match(text);
    if (!found.hasMatch()) {
        return std::nullopt;
    }
    return found;
}
