#include "foundation/ProfileUserRights.h"

#include <QFile>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace ProfileUserRights {

bool run(const Processes::Identity &identity, const std::function<void()> &work)
{
    if (::geteuid() != 0) {
        // Without root there are no other rights to take on: only the
        // caller's own identity can be served.
        if (identity.uid != ::geteuid())
            return false;
        work();
        return true;
    }
    bool ran = false;
    std::thread worker([&] {
        if (::syscall(SYS_setgroups, identity.groups.size(), identity.groups.data()) != 0)
            return;
        ::syscall(SYS_setfsgid, identity.gid);
        ::syscall(SYS_setfsuid, identity.uid);
        // Both calls answer the value in force; an invalid id asks without
        // changing anything.
        if (gid_t(::syscall(SYS_setfsgid, gid_t(-1))) != identity.gid
            || uid_t(::syscall(SYS_setfsuid, uid_t(-1))) != identity.uid)
            return;
        work();
        ran = true;
    });
    worker.join();
    return ran;
}

bool mayReadAndWrite(const QString &profile, const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (profile.isEmpty() || native.isEmpty())
        return false;
    const std::optional<Processes::Identity> user = Processes::identityOfUser(profile);
    if (!user)
        return false;
    bool may = false;
    const bool ran = run(*user, [&] {
        // The raw call with AT_EACCESS judges the thread's file-system ids;
        // access() and the library's emulation would judge root's.
        may = ::syscall(SYS_faccessat2, AT_FDCWD, native.constData(), R_OK | W_OK, AT_EACCESS) == 0;
    });
    return ran && may;
}

} // namespace ProfileUserRights
