#pragma once
// The file-state tests' fixture: controllers of one profile on real files
// in a private root, the profile's home made as it is for a real user.
#include "db/Database.h"
#include "filestate/DataBaseController.h"

#include "ScopedEnv.h"
#include "TestRoot.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

// A polled database call sleeps in 2-second steps on the timing layer;
// tests that make many take those steps a thousand times faster.
class PolledCallPace {
public:
    PolledCallPace() : mScale("SOLVANE_TIME_SCALE", "1000") {}

private:
    ScopedEnv mScale;
};

class FileStateTest : public ::testing::Test {
protected:
    PolledCallPace pace;
    explicit FileStateTest(const QString &profile) : mProfile(profile), home(root.makeDir("/home/" + profile)) {}

    // Opened in the layout of its account type.
    std::unique_ptr<DataBaseController> open(const QString &user, UserAccountType type)
    {
        auto c = std::make_unique<DataBaseController>(user, mProfile, type);
        EXPECT_TRUE(c->initializeMainDataBase(type != UserAccountType::Storage && type != UserAccountType::Rsync))
            << c->openError().toStdString();
        return c;
    }

    const QString mProfile;
    TestRoot root;
    QString home;
};

// The file rows of an index file as a program beside the daemon reads them
// (-1 when the file is not there or cannot be read).
inline qint64 indexFileRows(const QString &path)
{
    if (!QFileInfo::exists(path))
        return -1;
    Database db(path);
    if (!db.openWithFlags(Database::kOpenReadOnly))
        return -1;
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    return rows.next() ? rows.longLongIntForColumnIndex(0) : -1;
}
