#pragma once
// The files a checksum run's utility shares with the daemon: its input
// list, its output and its error file. The utility runs as the profile's
// user, so these files cannot lie in a folder that user can write (the
// user would swap the list or the output while root reads or writes them),
// nor can they be root's alone (the user's utility must read and write
// them).
//
// Every run has a fresh folder of its own below a root-owned base that
// the settings key "CheckSumExchangeFolderPath" names. Base and run folder
// are root's, 0711: the user passes through them to the three files but
// can neither list the folders nor add, rename or remove an entry. Root
// makes the files before the run (the list with its content, the other two
// empty) and hands them to the user, 0600; root's own profile keeps them
// root's. Root reads a file back only from the run folder's descriptor:
// never through a link, never blocking, only a regular file, and at most
// a size cap. The folder and its files go when the run object does.
#include "platform/Processes.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace ChecksumExchange {

class Run {
public:
    // The run's folder with its three files ("input_<number>.txt",
    // "OutData_<number>.txt", "ErrorData_<number>.txt"); nothing, with *why
    // set, when any part of it cannot be made as described above.
    static std::unique_ptr<Run> make(const std::optional<Processes::Identity> &identity, const QByteArray &input,
                                     const QString &number, QString *why);
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    QString folder() const { return mFolder; }
    QString inputPath() const;
    QString outputPath() const;
    QString errorsPath() const;

    // The output or error file's content; nothing, with *why set, when it
    // is not a regular file, cannot be opened without following a link or
    // without blocking, or holds more than cap bytes.
    std::optional<QByteArray> readOutput(qint64 cap, QString *why) const;
    std::optional<QByteArray> readErrors(qint64 cap, QString *why) const;

private:
    Run() = default;
    std::optional<QByteArray> read(const char *name, qint64 cap, QString *why) const;

    QString mFolder;
    int mDir = -1;
    QByteArray mInput, mOutput, mErrors;
};

// The base folder, made 0711 when missing; null, with *why set, when the
// key names no absolute path or the folder is not this process's own real
// folder that nobody else can write.
QString baseFolder(QString *why);

// The run folders a daemon that was killed during its runs left in the
// base; at start-up, when no run goes. The number removed, or -1 with *why
// set when the base is not as baseFolder() wants it or a folder stayed.
int removeLeftovers(QString *why);

} // namespace ChecksumExchange
