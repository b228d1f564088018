#pragma once
// A signed-in account in a private SOLVANE_ROOT, the tab's controller with
// recorded messages and notices, and scripted answers.
#include "settings/SettingsViewController.h"

#include "ScriptedAlertAsker.h"
#include "TestRoot.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/SVSupportFileManager.h"
#include "utility/User.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
        for (const QString &p : {SettingsViewController::appDefaultsPath(), SettingsViewController::cdpPath(),
                                 SettingsViewController::multipleMacPath(),
                                 SettingsViewController::deduplicationPath(QString::fromLatin1(kAccount))})
            QDir().mkpath(QFileInfo(p).absolutePath());
        SettingsViewController::Hooks hooks;
        hooks.send = [this](const QString &type, const QVariantMap &data) {
            sent.append({type, data});
            return true;
        };
        hooks.anyBackupRunning = [this] { return backupRunning; };
        hooks.isCDPOfDedup = [] { return false; };
        hooks.isCDPOfNonDedup = [] { return false; };
        hooks.post = [this](const QString &name) {
            // What the monitor would read at this moment.
            posted.append({name, PropertyList::readDictionary(SettingsViewController::appDefaultsPath())});
        };
        controller.setHooks(hooks);
        controller.setAsker(&asker);
    }
    void TearDown() override
    {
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
    int count(const QString &type) const { return sentTypes().count(type); }
    QVariantMap lastOf(const QString &type) const
    {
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

    TestRoot root;
    ScriptedAlertAsker asker;
    SettingsViewController controller;
    QList<QPair<QString, QVariantMap>> sent;
    QList<QPair<QString, QVariantMap>> posted;
    bool backupRunning = false;
};
