// The secret writer a restore takes for its profile: root's own profile
// gets root's own writer, which a restore calls as it calls any other.
#include "operations/RestoreAsUser.h"

#include "logging/HVBackupProgressLogger.h"
#include "platform/Processes.h"

#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::pair<uid_t, mode_t> ownerAndMode(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {uid_t(-1), 0};
    return {st.st_uid, st.st_mode & 07777};
}

} // namespace

TEST(RestoreAsUser, RootsOwnProfileGetsRootsOwnSecretWriter)
{
    TestRoot root;
    HVBackupProgressLogger &logger = *HVBackupProgressLogger::progressLogger();

    // Root's own profile: no identity, and still a writer to call.
    std::optional<Processes::Identity> identity;
    QString error;
    ASSERT_TRUE(RestoreAsUser::identityForProfile(Processes::userNameForUid(0), &identity, &error)) << error.toStdString();
    EXPECT_FALSE(identity);
    const EngineSecretWriter own = RestoreAsUser::secretWriterFor(identity, logger);
    ASSERT_TRUE(own) << "a restore of root's profile calls the writer unchecked";
    const EngineSecretFile file = own("root's secret");
    ASSERT_FALSE(file.path.isEmpty());
    QFile read(file.path);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), "root's secret");
    EXPECT_EQ(ownerAndMode(file.path), std::make_pair(::geteuid(), mode_t(0600)));
}
