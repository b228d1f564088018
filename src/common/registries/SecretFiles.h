#pragma once
// Secrets handed to a transfer utility. A password or key never goes on a
// command line, where every user of the machine can read it
// (/proc/<pid>/cmdline): it goes into a file of its own and only the file's
// path goes on the command line ("--password-file=<path>").
//
// A SecretFiles object owns one fresh folder (mode 0700) below the runtime
// folder that a settings key names ("UtilitySecretsFolder": the daemon's
// under /run/solvane, a user's under ~/.local/share/Solvane). Each secret is
// a file in it (mode 0600, created exclusively, never through a link), and
// the destructor deletes the files and the folder: the caller keeps the
// object for as long as the run that reads the files lasts.
//
// The runtime folder itself is made 0700 when it is created here and must be
// a real folder (not a link) owned by the running user that nobody else can
// write. Its mode is never changed here: a program whose users' runs pass
// through it to folders of their own (the daemon's restores, 0711) sets it
// once at start-up (prepareBaseFolder), and a run that changed it later
// would lock those users out of their secrets while they read them.
// Anything else refuses the write: the path comes back null and a line goes
// to the interactive trace (never the secret). Nothing is thrown.
#include "platform/Processes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

class SecretFiles {
public:
    explicit SecretFiles(const QString &settingsKey = QStringLiteral("UtilitySecretsFolder"));
    ~SecretFiles();
    SecretFiles(const SecretFiles &) = delete;
    SecretFiles &operator=(const SecretFiles &) = delete;

    // Writes the secret to the file name in this object's folder (made on
    // the first write) and answers its path; null when it could not be
    // written or the name is not a plain file name. Writing a name again
    // replaces its content.
    QString write(const QString &name, const QByteArray &secret);

    // Makes this object's folder now when it has none yet (for callers that
    // let a program fill it); null when it cannot be made.
    QString makeOwnFolder() { return (mFolder.isEmpty() && !makeFolder()) ? QString() : mFolder; }

    // The folder ("" before the first successful write) and the files in it.
    QString folder() const { return mFolder; }
    QStringList paths() const { return mFiles; }

    // Deletes the files and the folder now (the destructor then has nothing
    // left to do). Writing afterwards makes a new folder.
    void remove();

    // The runtime folder the key names, "~" expanded and standardised; null
    // when the key gives no absolute path.
    static QString baseFolder(const QString &settingsKey = QStringLiteral("UtilitySecretsFolder"));

    // Makes the runtime folder the key names (when missing) and gives it
    // the mode (0700, or 0711 to let other users pass to folders of their
    // own in it); once, when the program starts. False, with a trace line,
    // when it is not the running user's own real folder, another user can
    // write it, or the mode would let anyone list or write it.
    static bool prepareBaseFolder(const QString &settingsKey, mode_t mode);

    // Hands a secret file written here ("<base>/<fresh folder>/<file>"),
    // and the fresh folder it lies in, to the user who runs the utility
    // (file 0600, folder 0700), so that the user's utility reads it and
    // nobody else does. The base must be root's, writable by nobody else,
    // and let others pass (its mode is left as it is: other runs read their
    // secrets through it); nothing is followed through a link. False, with
    // *why set, when any step fails; the holder deletes the files either
    // way.
    static bool handTo(const QString &secretPath, const Processes::Identity &identity, QString *why);

    // What the user's utility wrote into a file handed to it as above (an
    // output such as its copy of its error lines), read back as that
    // user's own file: the folder is the user's by now, so nothing is
    // followed through a link, and only a regular file of that user (or
    // root's, untouched) with one link is read, never more than maxBytes.
    // None, with *why set and errno, when it cannot be read so (ENOENT
    // when it is gone).
    static std::optional<QByteArray> readBack(const QString &path, const Processes::Identity &identity, qint64 maxBytes,
                                              QString *why);

private:
    bool makeFolder();

    QString mSettingsKey;
    QString mFolder;
    QStringList mFiles;
};
