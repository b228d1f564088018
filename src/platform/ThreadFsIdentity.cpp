#include "platform/ThreadFsIdentity.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace {

// This thread's groups only (see the header).
bool setThreadGroups(const std::vector<gid_t> &groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

// setfsuid and setfsgid answer the previous id, never an error: asking
// again with an impossible id tells what took.
uid_t currentFsUid() { return uid_t(::setfsuid(uid_t(-1))); }
gid_t currentFsGid() { return gid_t(::setfsgid(gid_t(-1))); }

thread_local ThreadFsIdentity *tCurrent = nullptr;

} // namespace

ThreadFsIdentity *ThreadFsIdentity::current() { return tCurrent; }

ThreadFsIdentity::ThreadFsIdentity(const Processes::Identity &identity) : mIdentity(identity)
{
    mOwnUid = currentFsUid();
    mOwnGid = currentFsGid();
    const int count = ::getgroups(0, nullptr);
    if (count >= 0) {
        mOwnGroups.resize(size_t(count));
        if (::getgroups(count, mOwnGroups.data()) != count)
            mOwnGroups.clear();
    }
    mTaken = ::geteuid() == 0 && takeOn();
    mOuter = std::exchange(tCurrent, this);
}

ThreadFsIdentity::~ThreadFsIdentity()
{
    tCurrent = mOuter;
    if (mTaken)
        giveBack();
}

bool ThreadFsIdentity::takeOn()
{
    // The groups and the gid while the thread may still change them, the
    // uid last.
    if (!setThreadGroups(mIdentity.groups))
        return false;
    ::setfsgid(mIdentity.gid);
    ::setfsuid(mIdentity.uid);
    if (currentFsGid() != mIdentity.gid || currentFsUid() != mIdentity.uid) {
        giveBack();
        return false;
    }
    return true;
}

void ThreadFsIdentity::giveBack()
{
    // The uid first: root's file-system uid brings back the right to set
    // the groups.
    ::setfsuid(mOwnUid);
    ::setfsgid(mOwnGid);
    setThreadGroups(mOwnGroups);
}

ThreadFsIdentity::Pause::Pause(ThreadFsIdentity *identity)
    : mIdentity(identity && identity->mTaken && !identity->mPaused ? identity : nullptr)
{
    if (!mIdentity)
        return;
    mIdentity->giveBack();
    mIdentity->mPaused = true;
}

ThreadFsIdentity::Pause::~Pause()
{
    if (!mIdentity)
        return;
    mIdentity->mPaused = false;
    // Should the ids not take again, the thread goes on as itself, and the
    // identity's end has nothing to give back.
    if (!mIdentity->takeOn())
        mIdentity->mTaken = false;
}
