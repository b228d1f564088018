// Every job of the older path reads the account's login details before it
// makes anything or starts a utility: without them it ends at once, with
// one "FailWithError" frame whose text names the job ("backup" for the
// online and the local backups, "restore" for restores from the account
// and from a drive).
#include "older/OlderLocalBackupController.h"
#include "older/OlderRestoreOperationController.h"
#include "older/VornOperationController.h"

#include "EventLoopWait.h"
#include "TestRoot.h"
#include "TmpfsDrive.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>

#include <unistd.h>

namespace {

using Make = std::function<std::shared_ptr<OlderJobController>(const BackupRestoreMessage &, std::function<void()>)>;

template <class Controller>
Make make()
{
    return [](const BackupRestoreMessage &request, std::function<void()> finished) {
        // There is no daemon composition here: a job that is handed its
        // context is handed the process's registry and trace.
        if constexpr (std::is_constructible_v<Controller, const OlderContext &, const BackupRestoreMessage &, std::function<void()>>)
            return std::make_shared<Controller>(OlderContext::process(), request, std::move(finished));
        else
            return std::make_shared<Controller>(request, std::move(finished));
    };
}

TEST(OlderLoginDetails, EachJobRefusesToStartWithoutTheAccountsLoginDetailsInItsOwnWords)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: restores run as the profile's user and a local backup needs a mounted drive";
    const QString backup = QStringLiteral("Unable to start the backup: the account's login details could not be read.");
    const QString restore = QStringLiteral("Unable to start the restore: the account's login details could not be read.");
    struct Case {
        const char *jobType;
        Make make;
        QString text;
    };
    const Case cases[] = {
        {"IntBackup", make<VornOperationController>(), backup},
        {"IntLocalBackup", make<OlderLocalBackupController>(), backup},
        {"IntRestore", make<OlderFilesRestoreController>(), restore},
        {"LocalIntRestore", make<OlderFilesRestoreController>(), restore},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.jobType);
        TestRoot root;
        // The profile's home and a mounted drive are there; only the
        // account's login details are not.
        root.makeDir(QStringLiteral("/home/nobody/.local/share/Solvane"));
        TmpfsDrive drive(root.file(QStringLiteral("/media/nobody/drive")), QStringLiteral("8m"));
        if (!drive.mounted)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        const QVariantMap request{{"JobType", c.jobType},
                                  {"State", "Start"},
                                  {"UserName", "nobody@example.com"},
                                  {"Profile", "nobody"},
                                  {"DriveName", "drive"},
                                  {"destDrive", "drive"}};
        bool finished = false;
        const std::shared_ptr<OlderJobController> controller =
            c.make(*BackupRestoreMessage::fromData(request), [&] { finished = true; });
        controller->begin();
        ASSERT_TRUE(waitFor([&] { return finished; }, 10000));
        const QVariantMap frame = controller->finalFrame();
        EXPECT_EQ(frame.value("State").toString(), "FailWithError");
        EXPECT_EQ(frame.value("data").toMap().value("ErrorString").toString(), c.text);
        EXPECT_TRUE(filesBelow(drive.path).isEmpty()) << filesBelow(drive.path).join(' ').toStdString();
    }
}

} // namespace
