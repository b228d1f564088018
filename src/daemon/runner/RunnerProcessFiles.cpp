#include "runner/RunnerProcessFiles.h"

#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace RunnerProcessFiles {

namespace {

const QString kPlaceholder = QStringLiteral("%@");

// The template of a run folder, split at the account's placeholder.
struct Template {
    QString before; // up to the placeholder, without the trailing "/"
    QString after;  // from the placeholder on, "/" first (or empty)
};

std::optional<Template> runFolderTemplate()
{
    const QString templ = HVLocalizedString(QStringLiteral("ScheduleBackupFolderPath"));
    const qsizetype at = templ.indexOf(kPlaceholder);
    if (at <= 1 || templ.at(at - 1) != u'/' || !templ.startsWith(u'/'))
        return std::nullopt;
    return Template{QDir::cleanPath(templ.left(at - 1)), templ.mid(at + kPlaceholder.size())};
}

} // namespace

QString accountsFolder()
{
    const auto templ = runFolderTemplate();
    return templ ? templ->before : QString();
}

QString folderFor(const QString &account)
{
    const auto templ = runFolderTemplate();
    if (!templ || !Paths::isSafeName(account))
        return QString();
    return QDir::cleanPath(templ->before + u'/' + account + templ->after);
}

bool remove(const QString &account, QString *error)
{
    const QString folder = folderFor(account);
    if (folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("no run folder for the account name \"%1\"").arg(account);
        return false;
    }
    return SafeFs::removeTree(accountsFolder(), folder, error);
}

QStringList sweepAll()
{
    QStringList swept;
    const QString base = accountsFolder();
    if (base.isEmpty())
        return swept;
    const SafeFs::Fd accounts = SafeFs::openFolder(base, base);
    QByteArrayList names;
    if (!accounts || !SafeFs::entryNames(accounts.get(), &names))
        return swept;
    for (const QByteArray &raw : names) {
        const QString account = QFile::decodeName(raw);
        // A name that does not come back as the same bytes cannot be named
        // safely again; nor can one that is no single component.
        if (QFile::encodeName(account) != raw || !Paths::isSafeName(account))
            continue;
        struct stat st {};
        if (::fstatat(accounts.get(), raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const QString folder = folderFor(account);
        if (folder.isEmpty() || ::fstatat(accounts.get(), QFile::encodeName(folder.mid(base.size() + 1)).constData(), &st,
                                          AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (SafeFs::removeTree(base, folder))
            swept << account;
    }
    return swept;
}

} // namespace RunnerProcessFiles
