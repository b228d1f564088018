#pragma once
// OlderLocalRestoreSearch: the feed of a restore from a local backup
// drive. The drive's catalogue is asked first for the chosen files, one
// parent folder at a time, then for every file below each chosen folder;
// each row becomes a line of the utility's list naming the stored file by
// its three parts, "<computer>/<folder id>/<encoded name>". A folder
// version restore names "/<folder id>/<encoded name>" instead, with the
// version suffix for a row newer than the chosen version.
//
// A row whose parts are not plain names is left out: the utility would
// read the stored file from a path made of them.
//
// With smallFileLimit set (a restore from the Wi-Fi storage device), the
// lines of files of at most that many bytes come apart (smallLinesFound):
// they are fetched from the device first. A folder version restore keeps
// every line together.
//
// Runs on the daemon's main thread; the queries themselves run on threads
// of the search controller.
#include "joblists/SolvaneRestoreSearchController.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

class OlderLocalRestoreSearch : public QObject, public SearchControllerDelegateProtocol {
    Q_OBJECT
public:
    struct Setup {
        SolvaneUserData account;
        QString indexFolder; // the catalogue folder in the profile's home
        QString drive;       // the drive it must be mounted from
        QStringList files, folders;
        qint64 folderVersion = 0; // folder version restores: the chosen version
        qint64 smallFileLimit = -1; // none below 0
    };

    // The list line of one catalogue row; none for a row that names no
    // stored file.
    static std::optional<QString> lineOf(const QVariantMap &row, qint64 folderVersion);

    explicit OlderLocalRestoreSearch(const Setup &setup, QObject *parent = nullptr);
    ~OlderLocalRestoreSearch() override;

    void start();
    void cancel();
    bool isRunning() const { return mRunning; }
    // The file a list line stands for, as the user knows it (the path the
    // catalogue gives the row, "/" first): the utility reports the stored
    // name, which means nothing to the user. A line not found is itself.
    QString shownName(const QString &line) const;

signals:
    void linesFound(const QStringList &lines);
    void smallLinesFound(const QStringList &lines);
    void folderSearched(const QString &folder, qint64 files);
    void finished();
    void failed(const QString &error);
    void cancelled();

private:
    void next();
    void searchDidReceiveData(const QVariantList &records, SolvaneRestoreSearchController *controller) override;
    void searchDidFinishSuccessfully(SolvaneRestoreSearchController *controller) override;
    void searchDidFailWithError(const QString &error, SolvaneRestoreSearchController *controller) override;
    void searchDidCancel(SolvaneRestoreSearchController *controller) override;

    Setup mSetup;
    std::unique_ptr<SolvaneRestoreSearchController> mSearch;
    QVariantList mGroups;
    int mGroup = -1, mFolder = -1;
    QString mCurrentFolder; // empty while file groups are asked for
    qint64 mFound = 0;
    QHash<QString, QString> mShownNames; // list line -> the file's path
    bool mRunning = false;
    bool mCancelled = false;
};
