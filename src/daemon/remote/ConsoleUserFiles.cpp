#include "remote/ConsoleUserFiles.h"

#include "enumeration/EnumerationRequests.h"
#include "platform/AtomicFile.h"
#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace ConsoleUserFiles {

bool write(const QString &profile, const QString &path, const QByteArray &bytes, QString *error)
{
    const QString home = Paths::homeHolding(profile, path);
    if (home.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1 is outside the home folder of %2").arg(path, profile);
        return false;
    }
    SafeFs::FolderOptions folder;
    folder.mode = 0700;
    folder.onlyNew = true;
    if (::geteuid() == 0) {
        const std::optional<Processes::Identity> user = Processes::identityOfUser(profile);
        if (!user) {
            if (error)
                *error = QStringLiteral("%1 is not a user of this computer").arg(profile);
            return false;
        }
        folder.owner = user->uid;
        folder.group = user->gid;
    }
    if (!SafeFs::makeFolders(home, QFileInfo(path).path(), folder, error))
        return false;
    return AtomicFile::write(path, bytes, EnumerationRequests::userFileOptions(profile), error);
}

QString readText(const QString &profile, const QString &path, qint64 maxBytes)
{
    return QString::fromUtf8(read(profile, path, maxBytes));
}

QByteArray read(const QString &profile, const QString &path, qint64 maxBytes)
{
    if (Paths::homeHolding(profile, path).isEmpty())
        return QByteArray();
    // The one reader of a user's files: no link, FIFO or device, the user's
    // own file (or one the daemon left there), at most maxBytes.
    return OwnFileReader::readOfUser(profile, path, nullptr, OwnFileReader::Options{.maxBytes = maxBytes, .rootOwnedToo = true})
        .value_or(QByteArray());
}

} // namespace ConsoleUserFiles
