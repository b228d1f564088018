#pragma once
// SolvaneOperationFileExcludeController: the exclusion rules of one account
// user at one profile, as the list creators ask them. The rules live in the
// profile's application defaults (file kind ApplicationUserDefault), under
// the account user name: "Default Exclusion" and "User specified Exclusion"
// map paths to a flag (a set flag excludes the path and everything below
// it, by folder boundary), "Partial File Exclusion" maps name parts to a
// flag (a set flag excludes every item whose name holds that part, ignoring
// case).
#include <QString>
#include <QStringList>

class SolvaneOperationFileExcludeController {
public:
    void setUserName(const QString &name) { mUserName = name; }
    QString userName() const { return mUserName; }
    void setProfileName(const QString &name) { mProfileName = name; }
    QString profileName() const { return mProfileName; }
    // Loads the rules; no file or no entry for the user means no rule.
    void initializeExcludeDictionary();
    bool isPathExcluded(const QString &path) const;

    // The rules themselves (for callers that hold them already).
    void setExcludedPaths(const QStringList &paths) { mExcludedPaths = paths; }
    QStringList excludedPaths() const { return mExcludedPaths; }
    void setExcludedNameParts(const QStringList &parts) { mExcludedNameParts = parts; }
    QStringList excludedNameParts() const { return mExcludedNameParts; }

private:
    QString mUserName;
    QString mProfileName;
    QStringList mExcludedPaths;
    QStringList mExcludedNameParts;
};
