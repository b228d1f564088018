#include "remote/BackupSetSelectionText.h"
#include "remote/LongPollProtocol.h"

#include "platform/Paths.h"
#include "remote/BackupSetRecord.h"
#include "remote/ConsoleTreeView.h"
#include "remote/ProfileSettingsFiles.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QRegularExpression>

namespace BackupSetSelectionText {

namespace {

bool isBelow(const QString &path, const QString &ancestor)
{
    const QString base = QDir::cleanPath(ancestor);
    return path.startsWith(base == QLatin1String("/") ? base : base + u'/') && path != base;
}

} // namespace

QMap<QString, bool> selection(const QString &textIn, const QString &home, bool online, bool admin)
{
    QString text = textIn;
    text.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    if (admin) {
        text.replace(QStringLiteral("\\1 "), QStringLiteral("\\1")).replace(QStringLiteral("\\0 "), QStringLiteral("\\0"));
        if (!text.contains(QLatin1String("\\n")) && !text.contains(u'\n'))
            text.replace(QStringLiteral("\\1"), QStringLiteral("\\1\n")).replace(QStringLiteral("\\0"), QStringLiteral("\\0\n"));
    }
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    // The home's folders a console names by their own name alone.
    QStringList defaults{QStringLiteral("Documents"), QStringLiteral("Desktop"), QStringLiteral("Pictures"),
                         QStringLiteral("Music"), QStringLiteral("Library")};
    if (online)
        defaults << QStringLiteral("Library/Mail");
    QMap<QString, bool> out;
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.size() < 2)
            continue;
        const QChar flag = line.back();
        const qsizetype slash = line.indexOf(u'\\');
        QString path = slash >= 0 ? line.left(slash) : line.left(line.size() - 1);
        if (path.isEmpty())
            continue;
        bool inHome = true;
        if (defaults.contains(path)) {
            path = home + u'/' + path;
        } else if (path.section(u'/', 0, 0, QString::SectionSkipEmpty).contains(u':')) {
            // A macro path ("Home:/Projects"): below the home, without its colons.
            path = home + u'/' + QString(path).remove(u':');
        } else {
            inHome = false;
            if (!path.startsWith(u'/'))
                path.prepend(u'/');
        }
        // Judged as written: ".." must not be folded away before the test.
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        if (!ConsoleTreeView::isPlainAbsolute(path))
            continue;
        // The online set backs up no network drive (the local set may).
        if (online && !inHome && HVUtility::IsNetworkDrive(path))
            continue;
        out.insert(QDir::cleanPath(path), flag.isDigit() && flag != u'0');
    }
    return out;
}

QStringList merged(const QStringList &existing, const QMap<QString, bool> &selection)
{
    QStringList list = existing;
    for (auto it = selection.begin(); it != selection.end(); ++it) {
        const QString &path = it.key();
        if (!it.value()) {
            list.removeAll(path);
            continue;
        }
        if (list.contains(path))
            continue;
        const bool covered = std::any_of(list.begin(), list.end(), [&](const QString &e) { return isBelow(path, e); });
        const qsizetype before = list.size();
        list.erase(std::remove_if(list.begin(), list.end(), [&](const QString &e) { return isBelow(e, path); }), list.end());
        if (list.size() < before || !covered)
            list << path;
    }
    list.removeDuplicates();
    return list;
}

bool apply(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
           const QString &text, bool admin, QString *error)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty())
        return false;
    const QMap<QString, bool> wanted = selection(text, home, kind == QLatin1String("OnlineBackupSet"), admin);
    // Removals always apply; a selection only when the user may back the
    // path up (root reads and uploads it).
    QStringList asked;
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        if (it.value())
            asked << it.key();
    const QStringList admitted = BackupSetRecord::admittedPaths(profile, asked);
    QMap<QString, bool> allowed;
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        if (!it.value() || admitted.contains(it.key()))
            allowed.insert(it.key(), it.value());
    if (allowed.isEmpty()) {
        if (error)
            *error = QStringLiteral("no path of the selection may be backed up");
        return false;
    }
    // A selection leaves every size of the set to be calculated again.
    return BackupSetRecord::store(
        context, kind, profile, user,
        [&](const QStringList &existing) {
            // The selection and the set are the account's: counted, not listed.
            if (admin)
                RemoteTrace::line(QStringLiteral("BackupsertReceived %1 paths existing %2 paths ")
                                      .arg(allowed.size())
                                      .arg(existing.size()));
            return merged(existing, allowed);
        },
        error, true);
}

} // namespace BackupSetSelectionText
