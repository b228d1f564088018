/*
 * Names, creates and writes the plain text logs of transfer runs, keeping them readable by the
 * user alone. A run's log gets a head from begin(), a line for each failed file and a closing text
 * with figures from end(). Failures also go to a separate errors file. Each append opens its file,
 * writes and closes it again, so no descriptor is held between lines, and a log that cannot be
 * written does not stop the run.
 */
#include "AppTransferSessionLog.h"

#include "logging/HVBackupProgressLogger.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkpath also succeeds for a folder that exists, so the chmod tightens an older folder to 0700 as
// well. A failure of either step counts as no folder.
bool makeFolder(const QString &folder)
{
    return QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

} // namespace

// Returns an empty path when there is no log root, the folder cannot be made, or all 999 names of
// that second are taken. If the plain name and "_2" exist, the third pass gives "_3".
QString AppTransferSessionLog::newPath(const QString &kind, bool claim)
{
    const QString root = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::SessionLogsNewFolderPath);
    if (root.isEmpty())
        return {};
    const QString folder = root + u'/' + kind;
    if (!makeFolder(folder))
        return {};
    // Logs are named by the second their run starts; a second run within
    // that second gets its own ("_2", "_3", ...). With claim the name is
    // taken by making the file, empty and the user's only.
    const QString stamped = folder + u'/' + HVUtility::getLogTime();
    for (int n = 1; n < 1000; ++n) {
        const QString path = n == 1 ? stamped : stamped + QStringLiteral("_%1").arg(n);
        const QByteArray name = QFile::encodeName(path);
        if (!claim) {
            // lstat looks at the name itself, so a link whose target is gone still counts as
            // taken. Without claim nothing is created, and the name is merely free at this moment.
            struct stat st {};
            if (::lstat(name.constData(), &st) != 0 && errno == ENOENT)
                return path;
            continue;
        }
        // O_EXCL makes the test and the creation one step, so two runs starting in the same second
        // cannot both get the name.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another try; other errors, such as a denied folder, give up
        // at once.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

void AppTransferSessionLog::begin(const QString &operation, const QString &user, const QString &startTime,
                                  const QString &location, const QStringList &items)
{
    line(QStringLiteral("%1 Version: %2").arg(HVLocalizedString(QStringLiteral("ApplicationName")),
                                              HVUtility::bundleVersion()));
    line(QStringLiteral("Username: %1").arg(user));
    line(QStringLiteral("Start Time: %1").arg(startTime));
    if (!location.isEmpty())
        line(QStringLiteral("%1 location: '%2'").arg(operation, location));
    line(QStringLiteral("\n%1 set content:\n%2\n").arg(operation, items.join(u'\n')));
}

// With the path "/a/b", the text "Error: /a/b unreadable" stays as it is, while "unreadable"
// becomes "[Failed] File: /a/b Description: unreadable". The space after the path in the test
// keeps "/a/b" from matching a line about "/a/b.txt".
QString AppTransferSessionLog::failureLine(const QString &text, const QString &path)
{
    const QString t = text.trimmed();
    // A driver's line that names its file already ("Info: <path> ...",
    // "Error: <path> ...") is written as it reads.
    if (path.isEmpty() || t.startsWith(QStringLiteral("Info: ") + path + u' ')
        || t.startsWith(QStringLiteral("Error: ") + path + u' '))
        return t;
    return QStringLiteral("[Failed] File: %1 Description: %2").arg(path, t);
}

void AppTransferSessionLog::failed(const QString &text, const QString &path)
{
    // The line is empty just when both the path and the trimmed text are, and then neither file is
    // touched.
    const QString l = failureLine(text, path);
    if (l.isEmpty())
        return;
    line(l);
    append(errorsPath(), l);
}

void AppTransferSessionLog::end(const QString &outcome, const QStringList &figures)
{
    line(QStringLiteral("\n") + outcome);
    for (const QString &f : figures)
        line(f);
}

// An empty file name means no log is wanted and is passed over silently. The newline is added
// here, so text that ends in one leaves a blank line after it.
void AppTransferSessionLog::append(const QString &file, const QString &text)
{
    if (file.isEmpty())
        return;
    // O_APPEND and 0600 from the first write: the lines name the user's
    // files.
    const QByteArray name = QFile::encodeName(file);
    const auto openLog = [&name] { return ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600); };
    int fd = openLog();
    // The first log of its kind: its folders are made, the user's only.
    if (fd < 0 && errno == ENOENT && makeFolder(QFileInfo(file).path()))
        fd = openLog();
    if (fd < 0) {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("Could not write the session log %1").arg(file), false);
        return;
    }
    const QByteArray bytes = text.toUtf8() + '\n';
    qsizetype done = 0;
    // write may take fewer bytes than offered: if 60 of 100 go out, the next pass sends the
    // remaining 40 from offset 60.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
}
