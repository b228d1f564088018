/*
 * Turns the text printed by an upload run into rows of a local drive's index. Each output line is
 * parsed on its own, and a line that yields a file name becomes one BackedUpFile handed to the
 * index object. The rows are written together by a single addFilesToDB() after the loop, and its
 * result is what the caller gets.
 */
#include "operations/LocalUploadRecords.h"

#include "filestate/LocalSolvaneDBManager.h"
#include "logging/HVBackupProgressLogger.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QFileInfo>
#include <QStringList>

namespace LocalUploadRecords {

// True with no rows entered is possible: output without records still reaches addFilesToDB(), and
// only its answer counts.
bool parseServerOutputAndUpdateDB(const QString &output, const QString &originPath, const Destination &destination,
                                  HVBackupProgressLogger &logger)
{
    LocalSolvaneDBManager index(destination.indexFolder, destination.drive, destination.user, destination.mpcName,
                                destination.dedup);
    const QStringList lines = output.split(u'\n');
    int recorded = 0;
    // Every line is looked at: the utility's output need not begin with a
    // header, and a first line that is a record is a file like the others.
    for (const QString &line : lines) {
        FileTransferData record;
        if (HVSYNCParser::ParseLineStr(line.trimmed(), record, 0) != 0 || record.fname().isEmpty())
            continue;
        QString folder = originPath;
        if (!record.mpc().isEmpty())
            folder.remove(u'/' + record.mpc());
        const QString name = QFileInfo(record.fname()).fileName();
        if (name.isEmpty())
            continue;
        LocalSolvaneDBManager::BackedUpFile file;
        // The slash is added only when missing, so "/docs" and "/docs/" both give "/docs/a.txt".
        file.filename = (folder.endsWith(u'/') ? folder : folder + u'/') + name;
        bool ok = false;
        const qint64 version = record.file_ver().toLongLong(&ok);
        // A version that is no number, zero or negative becomes 1.
        file.version = ok && version > 0 ? version : 1;
        const qint64 size = record.size().toLongLong(&ok);
        // -1 marks a size that could not be parsed, which keeps it apart from a real size of 0.
        file.reportedSize = ok ? size : -1;
        file.checkSum = record.chk();
        file.folderID = record.folder_id();
        file.mpcName = record.mpc();
        file.encFilename = record.enc_name();
        index.addBackedUpFile(file);
        ++recorded;
    }
    const bool written = index.addFilesToDB();
    // Output ending in a newline splits into one extra empty piece: three lines give four pieces,
    // and the trace says 3.
    logger.logDaemonTrace(
        QStringLiteral("Local upload of %1: %2 of %3 output lines entered in the index of %4%5")
            .arg(destination.user)
            .arg(recorded)
            .arg(qMax<qsizetype>(0, lines.size() - 1))
            .arg(destination.drive, written ? QString() : QStringLiteral(" (not written)")),
        false);
    return written;
}

} // namespace LocalUploadRecords
