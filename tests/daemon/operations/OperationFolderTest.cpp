// Where a manager puts its operation folder: inside the account's own
// folder, whatever characters the account's e-mail address holds.
#include "operations/SolvaneCoreOperationManager.h"
#include "CoreOperationsTestContext.h"

#include "platform/Paths.h"

#include "TestRoot.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

class FolderManager : public SolvaneCoreOperationManager {
public:
    // The test drives the manager itself: nothing starts or stops a run.
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
    void cancelOperation() override {}
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return false; }
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}
};

} // namespace

TEST(OperationFolder, LiesInsideTheAccountFolderForEveryEMailAddress)
{
    TestRoot root;
    root.makeDir("/home/bob");
    for (const QString account : {QStringLiteral("bob@example.com"), QStringLiteral("o'neil+x@example.com"),
                                  QStringLiteral("a%@example.com")}) {
        SCOPED_TRACE(account.toStdString());
        auto data = std::make_shared<SolvaneOperationDataModel>();
        data->setOperationType(1);
        FolderManager manager;
        manager.setContext(processOperationsContext());
        manager.setProfile("bob");
        manager.setOperationData(data);
        manager.filePathManager().setSolvaneUserName(account);
        manager.setOperationDataWithDetails(CoreOperationRequest::fromMap(QVariantMap{{"profileName", "bob"}}));
        const QString accountFolder = root.file("/home/bob/.local/share/Solvane/Accounts/" + account);
        EXPECT_EQ(manager.pathForOperationFolder().toStdString(), (accountFolder + "/Operation/Backup/").toStdString());
        EXPECT_TRUE(QDir(accountFolder + "/Operation/Backup").exists());
    }
}
