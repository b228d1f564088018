#include "registries/FileRegistry.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

namespace FileRegistry {

void Names::setField(QReadWriteLock &lock, QString &field, const QString &value, bool *isChanged)
{
    if (value.isNull())
        return;
    QWriteLocker locker(&lock);
    if (isChanged)
        *isChanged = field != value;
    field = value;
}

void Names::setSolvaneUserName(const QString &name)
{
    if (name.isNull())
        return;
    QWriteLocker lock(&mLock);
    gSolvaneUserName = name;
    guserName = name;
}

QString Names::solvaneUserName() const
{
    QReadLocker lock(&mLock);
    return gSolvaneUserName.isNull() ? QString(QLatin1String("")) : gSolvaneUserName;
}

void Names::setUserName(const QString &name) { setField(mLock, guserName, name, nullptr); }

QString Names::destinationDrive() const
{
    QReadLocker lock(&mLock);
    return gDestinationDrive;
}

void Names::setDestinationDrive(const QString &drive, bool *isChanged)
{
    setField(mLock, gDestinationDrive, drive, isChanged);
}

QString Names::applicationName() const
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

QString Names::detailForKey(const QString &path, const QString &key)
{
    const QVariant v = PropertyList::readDictionary(path).value(key);
    return v.isValid() ? v.toString() : QString(QLatin1String(""));
}

QString fillPlaceholders(const QString &templ, const QStringList &values)
{
    QString out;
    out.reserve(templ.size() + 64);
    qsizetype next = 0;
    qsizetype i = 0;
    while (i < templ.size()) {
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

static bool usableUserName(const QString &name, bool leadsThePath)
{
    // Before sign-in the name is empty and the path gets an empty component,
    // as callers expect. An empty name that would begin the path is
    // refused: the template's next "%@" (a home folder) would follow it,
    // and the path would start at the machine's root or where the program
    // runs. Any other name must be a safe path component.
    if (name.isEmpty())
        return !leadsThePath;
    return Paths::isSafeName(name);
}

// Where the template's n-th "%@" (from 0) begins; -1 when there is none.
static qsizetype placeholderAt(const QString &templ, qsizetype n)
{
    qsizetype at = templ.indexOf(QLatin1String("%@"));
    while (at >= 0 && n-- > 0)
        at = templ.indexOf(QLatin1String("%@"), at + 2);
    return at;
}

QString formPath(const Entry &entry, const QString &user, const QString &home, const QString &drive,
                 const QString &restoreDrive, const QString &signedInUser, const QString &tildeHome)
{
    if (!entry.key)
        return QString(QLatin1String(""));
    const QString templ = HVLocalizedString(QString::fromLatin1(entry.key));
    const bool tildeTemplate = templ == QLatin1String("~") || templ.startsWith(QLatin1String("~/"));
    const qsizetype placeholders = templ.count(QLatin1String("%@"));
    QStringList values;
    for (int i = 0; i < entry.fillCount; ++i) {
        switch (entry.fills[i]) {
        case Fill::TildeOrHome:
            if (tildeTemplate) {
                if (tildeHome.isEmpty())
                    return QString(QLatin1String(""));
                break;   // the leading "~" stands for the home folder
            }
            if (values.size() >= placeholders) {
                values << QString();   // the template does not use it
                break;
            }
            if (home.isEmpty())
                return QString(QLatin1String(""));
            values << home;
            break;
        case Fill::LiteralLd: values << QStringLiteral("%ld"); break;
        case Fill::User:
        case Fill::SignedInUser: {
            const QString &name = entry.fills[i] == Fill::User ? user : signedInUser;
            // A template that names no account needs none.
            if (values.size() < placeholders && !usableUserName(name, placeholderAt(templ, values.size()) == 0))
                return QString(QLatin1String(""));
            values << name;
            break;
        }
        case Fill::Home:
            if (home.isEmpty())
                return QString(QLatin1String(""));
            values << home;
            break;
        case Fill::Drive:
        case Fill::RestoreDrive: {
            // Before a drive is chosen there is no file on it: an empty
            // drive would make the path start at the machine's root.
            const QString &volume = entry.fills[i] == Fill::Drive ? drive : restoreDrive;
            if (volume.isEmpty())
                return QString(QLatin1String(""));
            values << volume;
            break;
        }
        case Fill::LiteralAt: values << QStringLiteral("%@"); break;
        case Fill::LiteralD: values << QStringLiteral("%d"); break;
        }
    }
    QString path = fillPlaceholders(templ, values);
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
        if (tildeHome.isEmpty())
            return QString(QLatin1String(""));
        path = tildeHome + path.mid(1);
    } else if (path.startsWith(QLatin1Char('~'))) {
        path = Paths::expandTilde(path);
    }
    return entry.standardise ? Paths::standardize(path) : path;
}

QString runningUserHome()
{
    return Paths::homeFolder(Paths::currentUserName());
}

} // namespace FileRegistry
