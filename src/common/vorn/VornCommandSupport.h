#pragma once
// What the storage-service command controllers (listing, search, delete,
// rename, get-info, folder size, versions, put-back) share: the list files
// and per-run folders they hand the utility, the reply's lines, the
// thumbnail companions' names and the trace.
//
// List files and run folders live in a fresh folder (0700, a random name)
// below the running user's runtime folder of the settings key
// "UtilityListsFolder" (the spool folders below "DeleteFolderRefFilePath"
// and "SearchRefFilePath"), never under a fixed name in a shared
// temporary folder, so that no other user can read, replace or pre-create
// them. One path a line cannot carry a path with a line break: such a list
// is refused with an error that names the path, instead of the path being
// split into two entries.
#include "registries/SecretFiles.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;
class SVCommandExcecuter;
class ScriptURLConnection;
class QUrl;

namespace VornCommand {

// A line to the application-interface trace (flushed).
void trace(const QString &message);

// The suffixes of the thumbnail files the server keeps beside images
// ("_THINT", "_THSML", "_THTIN") and videos (those and "_THVID").
const QStringList &thumbnailSuffixes();
bool isThumbnailCompanion(const QString &name);

// The output text, a line feed and the error text, split at line feeds.
QStringList replyLines(const SVCommandExcecuter *executer);

// The spooled pieces of a reply in the folder, in name order: each is read,
// deleted and handed to parse as lines, until stop() answers true.
void readSpooledPieces(const QString &folder, const std::function<bool()> &stop,
                       const std::function<void(const QStringList &)> &parse);

// Hands the lines to perLine one by one and then calls done. After every
// hundredth line (counted from 1) the reading pauses for 0.1 seconds, so
// that a long reply leaves the event loop room; the pause is a timer on
// context's thread, never a sleep, and nothing more is called once context
// is gone.
void parseLinesInSteps(QObject *context, const QStringList &lines, const std::function<void(const QString &)> &perLine,
                       const std::function<void()> &done);
constexpr int kLinesBetweenPauses = 100;
constexpr int kLinePauseMs = 100;

// The first item that holds a line break (CR or LF), or a null text.
QString itemWithLineBreak(const QStringList &items);
// The error text for such an item.
QString lineBreakError(const QString &item);

// "https://<host><path>" for a host that is a name or an address with an
// optional port and nothing else (a setting or a server-given value must
// not be able to add a path, user information or a query); invalid
// otherwise.
QUrl secureAddress(const QString &host, const QString &path);
// Gives a connection the proxy's credentials when the proxy settings list
// asks for them.
void giveProxyCredentials(ScriptURLConnection &connection);

// A private folder for one run (made on first use) with the files written
// into it; everything goes when the object does or on remove().
class RunFolder {
public:
    explicit RunFolder(const QString &settingsKey = QStringLiteral("UtilityListsFolder"));
    ~RunFolder();
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

    // The folder, made when missing; null when it cannot be made.
    QString folder();
    // Writes the lines joined by "\n" (no final line end) as the file name
    // and answers its path. A line with a line break, or a file that cannot
    // be written, gives a null path and *error.
    QString writeList(const QString &name, const QStringList &lines, QString *error);
    // Removes the folder and everything in it.
    void remove();

private:
    SecretFiles mFiles;
};

} // namespace VornCommand
