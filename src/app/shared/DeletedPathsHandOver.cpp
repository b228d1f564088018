/*
 * Collects the paths a delete reports and saves them in a file named for the account. The
 * constructor's flag picks one of two stores: a flat list for deduplicating accounts, a map from
 * computer to paths for the others. add() fills the store that write() later saves, so items
 * gather until clear(); message() builds the request separately and touches neither store.
 */
#include "DeletedPathsHandOver.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "protocol/EnumerationMessages.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>

namespace {

// "<computer>/home/a/f.txt" -> {"<computer>", "/home/a/f.txt"}.
std::pair<QString, QString> splitComputer(const QString &reported)
{
    // Drops the first character without looking at it, so the path must begin with a slash.
    const QString p = reported.mid(1);
    const qsizetype slash = p.indexOf(u'/');
    // "/pc" alone gives {"pc", ""}, which add() does not store.
    if (slash < 0)
        return {p, QString()};
    return {p.left(slash), p.mid(slash)};
}

} // namespace

QString DeletedPathsHandOver::shownPath(const QString &reported) const
{
    // With BelowFolder, "/dev/home/a.txt" is shown as "home/a.txt"; otherwise just the leading
    // slash goes.
    if (!mDedup || mNaming == DedupNaming::FromAccountTop)
        return reported.startsWith(u'/') ? reported.mid(1) : reported;
    return splitComputer(reported).second.mid(1);
}

QString DeletedPathsHandOver::add(const QString &reported)
{
    const QString shown = shownPath(reported);
    if (mDedup) {
        // shownPath() took the slash off, so it is put back for the list.
        if (!shown.isEmpty())
            mList << u'/' + shown;
        return shown;
    }
    const auto [computer, rest] = splitComputer(reported);
    if (!computer.isEmpty() && !rest.isEmpty())
        mByComputer[computer] << rest;
    return shown;
}

QString DeletedPathsHandOver::filePath(const QString &userName) const
{
    const QString key = mDedup ? QStringLiteral("RestoreDeletedFilesList") : QStringLiteral("RestoreDeletedFilesProductionList");
    QString path = HVLocalizedString(key);
    path.replace(QStringLiteral("%@"), userName);
    return Paths::standardize(path);
}

bool DeletedPathsHandOver::write(const QString &userName, QString *error) const
{
    const QString path = filePath(userName);
    // The name becomes part of the file path, where a slash would point into another folder.
    if (userName.isEmpty() || userName.contains(u'/') || path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no account to hand the deleted items over for");
        return false;
    }
    QDir().mkpath(QFileInfo(path).path());
    if (mDedup) {
        AtomicFile::Options options;
        options.mode = 0600;
        return AtomicFile::write(path, mList.join(u'\n').toUtf8(), options, error);
    }
    QVariantMap map;
    for (auto it = mByComputer.begin(); it != mByComputer.end(); ++it)
        map.insert(it.key(), it.value());
    return PropertyList::writeFile(path, map, PropertyList::Format::Xml, 0600, error);
}

DeleteFilesFromDBMessage DeletedPathsHandOver::message(const QString &profile, const QString &userName)
{
    DeleteFilesFromDBMessage handedOver;
    handedOver.Profile = profile;
    handedOver.UserName = userName;
    handedOver.Location = QStringLiteral("Online");
    return handedOver;
}
