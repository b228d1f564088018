#pragma once
// The sync storage figures of the Cirrane tab, from the sync details the
// helper fills ("USEDQUOTASIZE", "TOTALQUOTASIZE"; the copy kept while
// enabled first), and the show-notifications option ("Notify" of the
// in-process state file, shared with the monitor).
#include <QString>

struct SyncQuota {
    double used = 0;
    double total = 0;
    bool showLevel = false;   // quota text and level bar
    bool showUsedOnly = false;
    int level = 0;            // percent, truncated
    QString text;
    QString label;
    // The question-mark button beside the quota: shown with the level bar.
    bool showHelp = false;
    static QString helpToolTip()
    {
        return QStringLiteral("Solvane offers you sync storage space - equivalent to your Solvane plan, to assist "
                              "you with the extra space needed for keeping significant files in sync!");
    }

    static SyncQuota read(bool isSubAccount);

    // "Notify" is not "0"; the first read makes the file with "1".
    static bool notificationsOn();
    static void setNotifications(bool on);
};
