#pragma once
// The daemon's file registry. The daemon serves several users at once, so
// there is no shared instance: each controller keeps its own registry and
// tells it whose files it means (the profile, i.e. the Linux user, with its
// home folder; the account user name; the destination drive of a local
// backup). Its file codes are numbered apart from the application's.
// Named apart from the application's `SVSupportFileManager`, the one shared
// registry of the signed-in account, whose file codes differ.
#include "registries/FileCodes.h"
#include "registries/FileRegistry.h"

#include <QReadWriteLock>
#include <QString>

namespace Daemon {

class DaemonSupportFileManager : public FileRegistry::CodedNames<DaemonSupportFileManager, DaemonFileCode> {
public:
    DaemonSupportFileManager() = default;
    DaemonSupportFileManager(const DaemonSupportFileManager &) = delete;
    DaemonSupportFileManager &operator=(const DaemonSupportFileManager &) = delete;

    // Stores the profile and looks up its home folder; a profile the system
    // does not know is traced and keeps no home, so every home path is "".
    void setProfileName(const QString &profile);
    // The same with the home folder already looked up ("" when none).
    void setProfileWithHome(const QString &profile, QString home);
    QString profileName() const;
    QString homeDirectory() const;

    // pathForApplicationFile gives "" for codes 92, 93 and codes out of
    // range, and for home-folder codes while no home folder is known.

private:
    friend class FileRegistry::CodedNames<DaemonSupportFileManager, DaemonFileCode>;
    static const FileRegistry::Entry *entryForCode(int code);
    QString formEntryPath(const FileRegistry::Entry &entry) const;

    QString profile;
    QString homeDirectory_;
};

} // namespace Daemon
