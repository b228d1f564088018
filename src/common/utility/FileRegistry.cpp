/*
 * Turns a registry entry into a path. formPath gathers the values in the order of entry.fills,
 * puts them into the template found under the settings key, resolves a leading "~" and
 * standardises last. The fills must therefore follow the order of the template's placeholders. An
 * empty result means that no path could be formed, so callers have to test for it.
 */
#include "utility/FileRegistry.h"

#include "platform/Paths.h"
#include "utility/HVLocalizedString.h"

namespace FileRegistry {

QString fillPlaceholders(const QString &templ, const QStringList &values)
{
    QString out;
    out.reserve(templ.size() + 64);
    qsizetype next = 0;
    qsizetype i = 0;
    while (i < templ.size()) {
        // Once the values are used up, "%@" is copied like other text: "%@/%@" with the single
        // value "a%@" gives "a%@/%@".
        if (next < values.size() && templ[i] == QLatin1Char('%') && i + 1 < templ.size()
            && templ[i + 1] == QLatin1Char('@')) {
            out += values[next++];
            i += 2;
            continue;
        }
        out += templ[i++];
    }
    return out;
}

static bool usableUserName(const QString &name)
{
    // Before sign-in the name is empty and the path gets an empty component,
    // as callers expect; any other name must be a safe path component.
    return name.isEmpty() || Paths::isSafeName(name);
}

QString formPath(const Entry &entry, const QString &user, const QString &home, const QString &drive,
                 const QString &restoreDrive, const QString &signedInUser, const QString &tildeHome)
{
    if (!entry.key)
        return QString(QLatin1String(""));
    QStringList values;
    for (int i = 0; i < entry.fillCount; ++i) {
        switch (entry.fills[i]) {
        case Fill::User:
            if (!usableUserName(user))
                return QString(QLatin1String(""));
            values << user;
            break;
        case Fill::SignedInUser:
            if (!usableUserName(signedInUser))
                return QString(QLatin1String(""));
            values << signedInUser;
            break;
        case Fill::Home:
            // An empty home would turn "%@/x" into "/x", a path at the root of the file system.
            if (home.isEmpty())
                return QString(QLatin1String(""));
            values << home;
            break;
        case Fill::Drive: values << drive; break;
        case Fill::RestoreDrive: values << restoreDrive; break;
        // The value is itself a placeholder; it survives because inserted text is not scanned
        // again.
        case Fill::LiteralAt: values << QStringLiteral("%@"); break;
        case Fill::LiteralD: values << QStringLiteral("%d"); break;
        }
    }
    // Paths::rooted has already run on the template inside the lookup; the filled path is not
    // rooted again here.
    QString path = fillPlaceholders(HVLocalizedString(QString::fromLatin1(entry.key)), values);
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
        if (tildeHome.isEmpty())
            return QString(QLatin1String(""));
        // mid(1) drops only the "~": with "/home/ann", "~/x" becomes "/home/ann/x".
        path = tildeHome + path.mid(1);
    } else if (path.startsWith(QLatin1Char('~'))) {
        // A "~name" form is left to Paths, since tildeHome stands only for the plain "~".
        path = Paths::expandTilde(path);
    }
    return entry.standardise ? Paths::standardize(path) : path;
}

QString runningUserHome()
{
    return Paths::homeFolder(Paths::currentUserName());
}

} // namespace FileRegistry
