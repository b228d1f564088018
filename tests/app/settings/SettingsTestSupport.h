/*
 * Gives settings tests a fixture whose controller talks to recorders instead of the real channel
 * and monitor. SetUp puts the shared user and file manager into a known signed-in state, then
 * installs hooks that append each sent record and posted notice to lists the tests read. TearDown
 * compares the frames gathered during the test with the golden file and resets the shared user,
 * since that object outlives the fixture.
 */
#pragma once
// A signed-in account in a private SOLVANE_ROOT, the tab's controller with
// recorded messages and notices, and scripted answers.
#include "settings/SettingsViewController.h"

#include "ScriptedAlertAsker.h"
#include "TestRoot.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QDir>
#include <QFileInfo>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>

// Masks off the file type, so a regular file with st_mode 0100600 gives 0600. A failed stat gives
// 0, the same as a file with no permission bits.
inline mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class SettingsFixture : public ::testing::Test {
protected:
    static constexpr const char *kAccount = "acct@example.com";

    void SetUp() override
    {
        qputenv("SOLVANE_CONSOLE_USER", "alice");
        SettingsKeyTable::reset();
        User *user = User::sharedUser();
        user->resetToDefaults();
        user->setUserName(QString::fromLatin1(kAccount));
        user->setVornUser(true);
        HVUtility::setUserTypeWithDedupState(false);
        SVSupportFileManager::svFileManager()->resetForTesting();
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QString::fromLatin1(kAccount));
        SVSupportFileManager::svFileManager()->setUserName(QString::fromLatin1(kAccount));
        // Makes only the parent directories; the settings files themselves are left for the code
        // under test or the test to write.
        for (const QString &p : {SettingsViewController::appDefaultsPath(), SettingsViewController::cdpPath(),
                                 SettingsViewController::multipleMacPath(),
                                 SettingsViewController::deduplicationPath(QString::fromLatin1(kAccount))})
            QDir().mkpath(QFileInfo(p).absolutePath());
        SettingsViewController::Hooks hooks;
        // Keeps each record twice, as decoded data and as compact JSON text, and returns true so
        // the controller sees every send succeed.
        hooks.send = [this](const ChannelRecord &record) {
            sent.append({clientRecordType(record), clientRecordData(record)});
            frames << QString::fromUtf8(QJsonDocument(clientRecordFrame(record)).toJson(QJsonDocument::Compact));
            return true;
        };
        // Reads the member at call time, so a test can flip backupRunning after SetUp.
        hooks.anyBackupRunning = [this] { return backupRunning; };
        hooks.isCDPOfDedup = [] { return false; };
        hooks.isCDPOfNonDedup = [] { return false; };
        // The file is read during the post, so a test can tell whether a change was on disk before
        // its notice went out.
        hooks.post = [this](const QString &name) {
            // What the monitor would read at this moment.
            posted.append({name, PropertyList::readDictionary(SettingsViewController::appDefaultsPath())});
        };
        controller.setHooks(hooks);
        controller.setAsker(&asker);
    }
    void TearDown() override
    {
        // A test the golden file lists sends those frames, byte for byte.
        const QStringList golden = goldenFrames(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A test with no golden lines skips the comparison.
        if (!golden.isEmpty())
            EXPECT_EQ(frames, golden);
        User::sharedUser()->resetToDefaults();
        HVUtility::setUserTypeWithDedupState(false);
    }

    QStringList sentTypes() const
    {
        QStringList out;
        for (const auto &m : sent)
            out << m.first;
        return out;
    }
    // The frames the golden file gives a test (the profile is this
    // program's own user).
    static QStringList goldenFrames(const QString &test)
    {
        QFile f(sourceDir() + QStringLiteral("/tests/app/settings/golden/settings-sender-frames.txt"));
        QStringList out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts))
            if (line.section(u' ', 0, 0) == test)
                out << line.section(u' ', 1).replace(QStringLiteral("{profile}"), HVUtility::ownUserName());
        return out;
    }
    int count(const QString &type) const { return sentTypes().count(type); }
    QVariantMap lastOf(const QString &type) const
    {
        // Searches from the newest record back; a type never sent gives an empty map.
        for (auto it = sent.crbegin(); it != sent.crend(); ++it)
            if (it->first == type)
                return it->second;
        return {};
    }
    QVariantMap entry() const
    {
        return PropertyList::readDictionary(SettingsViewController::appDefaultsPath())
            .value(QString::fromLatin1(kAccount))
            .toMap();
    }

    // Declared before the controller, so it is built first and destroyed last.
    TestRoot root;
    ScriptedAlertAsker asker;
    SettingsViewController controller;
    QList<QPair<QString, QVariantMap>> sent;
    // What sent holds, as the channel writes each.
    QStringList frames;
    QList<QPair<QString, QVariantMap>> posted;
    bool backupRunning = false;
};
