#pragma once
// HVRegExpMatcher: a small matcher over the C library's POSIX regular
// expressions (extended syntax, case-insensitive, plus the caller's
// compile flags). A pattern that does not compile gives no matcher and
// the text "Could not compile HVRegExp "<pattern>": <reason>".
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <regex.h>

class HVRegExpMatcher {
public:
    static std::unique_ptr<HVRegExpMatcher> regexWithPattern(const QString &pattern, int options = 0,
                                                             QString *error = nullptr);
    ~HVRegExpMatcher();
    HVRegExpMatcher(const HVRegExpMatcher &) = delete;
    HVRegExpMatcher &operator=(const HVRegExpMatcher &) = delete;

    // True when the pattern matches anywhere in the text.
    bool matchesString(const QString &text) const;
    // The first match; nothing when there is none.
    std::optional<QString> matchedSubstringOfString(const QString &text) const;
    // The whole match, then one text per group (empty for a group that did
    // not take part); nothing when there is no match.
    std::optional<QStringList> capturedSubstringsOfString(const QString &text) const;
    // The shared empty text.
    static const QString &null();

private:
    HVRegExpMatcher() = default;
    regex_t mRegex{};
    bool mCompiled = false;
};
