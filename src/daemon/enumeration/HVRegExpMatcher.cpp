/*
 * Compiles a pattern once and runs it over UTF-8 copies of the texts. The factory hands out an
 * object only after a successful compile, so the matching methods run without checking for one.
 */
#include "enumeration/HVRegExpMatcher.h"

#include <vector>

std::unique_ptr<HVRegExpMatcher> HVRegExpMatcher::regexWithPattern(const QString &pattern, int options, QString *error)
{
    std::unique_ptr<HVRegExpMatcher> m(new HVRegExpMatcher);
    const QByteArray utf8 = pattern.toUtf8();
    const int rc = ::regcomp(&m->mRegex, utf8.constData(), REG_EXTENDED | REG_ICASE | options);
    if (rc != 0) {
        char reason[256];
        ::regerror(rc, &m->mRegex, reason, sizeof reason);
        if (error)
            *error = QStringLiteral("Could not compile HVRegExp \"%1\": %2").arg(pattern, QString::fromLocal8Bit(reason));
        return nullptr;
    }
    m->mCompiled = true;
    return m;
}

HVRegExpMatcher::~HVRegExpMatcher()
{
    // After a failed regcomp the contents of mRegex are undefined, so the half-made object the
    // factory drops must not reach regfree.
    if (mCompiled)
        ::regfree(&mRegex);
}

const QString &HVRegExpMatcher::null()
{
    static const QString empty = QStringLiteral("");
    return empty;
}

bool HVRegExpMatcher::matchesString(const QString &text) const
{
    const QByteArray utf8 = text.toUtf8();
    return ::regexec(&mRegex, utf8.constData(), 0, nullptr, 0) == 0;
}

std::optional<QString> HVRegExpMatcher::matchedSubstringOfString(const QString &text) const
{
    const QByteArray utf8 = text.toUtf8();
    regmatch_t match;
    if (::regexec(&mRegex, utf8.constData(), 1, &match, 0) != 0)
        return std::nullopt;
    // The offsets count bytes of the UTF-8 copy, not QString characters, so the cut is made there
    // before decoding.
    return QString::fromUtf8(utf8.constData() + match.rm_so, match.rm_eo - match.rm_so);
}

std::optional<QStringList> HVRegExpMatcher::capturedSubstringsOfString(const QString &text) const
{
    const QByteArray utf8 = text.toUtf8();
    std::vector<regmatch_t> groups(mRegex.re_nsub + 1);
    if (::regexec(&mRegex, utf8.constData(), groups.size(), groups.data(), 0) != 0)
        return std::nullopt;
    QStringList out;
    // An unused group has rm_so -1: (a)|(b) on "b" gives "b", an empty text, "b", keeping group
    // numbers as indexes.
    for (const regmatch_t &g : groups)
        out << (g.rm_so < 0 ? null() : QString::fromUtf8(utf8.constData() + g.rm_so, g.rm_eo - g.rm_so));
    return out;
}
