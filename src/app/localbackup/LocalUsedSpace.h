#pragma once
// The "Space used" line of the local pane: how much the account's local
// backups take on the chosen drive.
//
// The figure comes from the drive's index, which only the daemon can read
// (it is root's own). So the line asks the daemon ("LocalDriveUsedSpace"):
// the daemon measures, writes the account's usage file (the user's own;
// the same file the console's usage report reads) and answers; on
// "Success" the line reads the figure from that file, on "Failure" it
// shows "Space used: 0 bytes", on "Unchanged" it stays as it was.
//
// Nothing is asked while the drive is re-indexed, or when the chosen drive
// is not a mounted, writable volume; the busy indicator then stops. An
// answer that has not come within kAnswerWaitMs stops it too, and the
// line says the figure could not be measured: the indicator never keeps
// turning for a question nobody answers.
#include "protocol/SizeCalculationMessages.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class DestinationVolumes;
class LocalPaneHooks;

class LocalUsedSpace : public QObject {
    Q_OBJECT
public:
    // The account's usage file, at each use.
    using UsageFile = std::function<QString()>;
    static UsageFile usageFileOfSignedInUser();

    LocalUsedSpace(DestinationVolumes *volumes, LocalPaneHooks *hooks, UsageFile usageFile, QObject *parent = nullptr);

    void setUsageFile(UsageFile usageFile) { mUsageFile = std::move(usageFile); }
    // Asks the daemon for the figure; false when nothing was asked.
    bool refresh();
    // The daemon's answer.
    void answered(const LocalDriveUsedSpaceMessage &answer);

    QString text() const { return mText; }
    bool isBusy() const { return mBusy; }

    static QString textFor(qint64 bytes);
    static QString failedText() { return QStringLiteral("Space used: 0 bytes"); }
    static QString unansweredText()
    {
        return QStringLiteral("Space used: not measured (the backup service did not answer)");
    }
    static constexpr qint64 kAnswerWaitMs = 120000;

signals:
    void changed();

private:
    void setText(const QString &text);

    DestinationVolumes *mVolumes;
    LocalPaneHooks *mHooks;
    UsageFile mUsageFile;
    QString mText;
    bool mBusy = false;
    int mAsked = 0;   // the question the deadline belongs to
};
