#pragma once
// Pattern helpers on texts over POSIX regular expressions: every pattern is
// compiled extended and case-insensitive, plus the caller's regcomp flags.
// Texts are matched as UTF-8.
#include <QString>
#include <QStringList>

#include <optional>

namespace HVRegExpMatcher {

// Whether the pattern matches the text (REG_NOSUB added); NO for a pattern
// that does not compile.
bool matchedByPattern(const QString &text, const QString &pattern, int options = 0);
// The part of the text the pattern matched; absent when it does not match.
std::optional<QString> substringMatchedByPattern(const QString &text, const QString &pattern, int options = 0);
// The whole match followed by every captured group (a group that took no
// part is a null text); absent when the pattern does not match.
std::optional<QStringList> substringsCapturedByPattern(const QString &text, const QString &pattern, int options = 0);
// The text turned into a search pattern: "*text*", "**" as "*", "?" as
// "*", "\" doubled, "|" and "_" escaped with "\". White space stays.
QString escapedPattern(const QString &text);

} // namespace HVRegExpMatcher
