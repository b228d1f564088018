/*
 * Wraps regcomp and regexec for single matches: each call compiles its pattern, uses it and frees
 * it. The two substring functions share match(), whose offsets count UTF-8 bytes and so must be
 * applied to the same byte array that was searched. A pattern that does not compile gives the same
 * answer as one that does not match.
 */
#include "utility/HVRegExpMatcher.h"

#include <regex.h>

#include <vector>

namespace HVRegExpMatcher {

namespace {

// regfree may follow only a successful regcomp, which mOk records. Copying is deleted because two
// owners would free the same regex twice.
class Compiled {
public:
    Compiled(const QString &pattern, int flags)
    {
        mOk = ::regcomp(&mRegex, pattern.toUtf8().constData(), REG_EXTENDED | REG_ICASE | flags) == 0;
    }
    ~Compiled()
    {
        if (mOk)
            ::regfree(&mRegex);
    }
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
    bool ok() const { return mOk; }
    regex_t *get() { return &mRegex; }

private:
    regex_t mRegex{};
    bool mOk = false;
};

// Every match slot of the first match; empty when there is none.
std::vector<regmatch_t> match(const QByteArray &text, const QString &pattern, int options)
{
    Compiled regex(pattern, options);
    if (!regex.ok())
        return {};
    // Slot 0 holds the whole match and the groups follow: "(a)(b)?" needs three slots, and on "a"
    // the last stays unset.
    std::vector<regmatch_t> found(regex.get()->re_nsub + 1);
    if (::regexec(regex.get(), text.constData(), found.size(), found.data(), 0) != 0)
        return {};
    return found;
}

QString slice(const QByteArray &text, const regmatch_t &m)
{
    // An unset slot has the offset -1 and becomes a null text, unlike a group that matched
    // nothing, which is empty but not null.
    if (m.rm_so < 0)
        return QString();
    return QString::fromUtf8(text.mid(m.rm_so, m.rm_eo - m.rm_so));
}

} // namespace

bool matchedByPattern(const QString &text, const QString &pattern, int options)
{
    // No slots are wanted here, hence the count 0 and the null array below.
    Compiled regex(pattern, options | REG_NOSUB);
    return regex.ok() && ::regexec(regex.get(), text.toUtf8().constData(), 0, nullptr, 0) == 0;
}

std::optional<QString> substringMatchedByPattern(const QString &text, const QString &pattern, int options)
{
    const QByteArray bytes = text.toUtf8();
    const std::vector<regmatch_t> found = match(bytes, pattern, options);
    if (found.empty())
        return std::nullopt;
    return slice(bytes, found.front());
}

std::optional<QStringList> substringsCapturedByPattern(const QString &text, const QString &pattern, int options)
{
    const QByteArray bytes = text.toUtf8();
    const std::vector<regmatch_t> found = match(bytes, pattern, options);
    if (found.empty())
        return std::nullopt;
    QStringList parts;
    for (const regmatch_t &m : found)
        parts << slice(bytes, m);
    return parts;
}

QString escapedPattern(const QString &text)
{
    QString p = QLatin1Char('*') + text + QLatin1Char('*');
    // Text that already has a "*" at an end would now show two: "*.txt" became "**.txt*" and is
    // cut back to "*.txt*".
    p.replace(QLatin1String("**"), QLatin1String("*"));
    p.replace(QLatin1Char('?'), QLatin1Char('*'));
    // Backslashes are doubled before the next two steps add their own, which would otherwise be
    // doubled too: "a_b" ends as "*a\_b*".
    p.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    p.replace(QLatin1String("|"), QLatin1String("\\|"));
    p.replace(QLatin1String("_"), QLatin1String("\\_"));
    return p;
}

} // namespace HVRegExpMatcher
