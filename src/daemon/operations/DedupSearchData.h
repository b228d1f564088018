#pragma once
// DedupSearchData: one result line of the storage utility's dedup search
// (the account's and the repository's lists), as the line parser fills it
// attribute by attribute; AccountDBRecord is the dictionary the account
// and repository databases take from it.
#include "vorn/DataHandlers.h"

#include <QString>
#include <QVariantMap>

class DedupSearchData : public DataHandler {
public:
    // Stores the value when key names one of the seven fields; any other
    // attribute (offset, items_found, ...) leaves the record as it is.
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    // "fileName %@ \nfileChecksum %@  \nrefID %@ \nsoftLink %@ \nversion %@
    // \nrepoNumber %@ \nfullpath_seekid %@" ("(null)" for an empty field).
    QString description() const;

    // {"FILE_PATH", "CHECKSUM", "VERSION", "REPO_NUMBER", "SOFT_LINK",
    // "REF_ID", "FULLPATH_SEEKID"}: a key only for a field that is not empty.
    QVariantMap accountDBRecord() const;

    QString fname() const { return mFname; }
    QString checksum() const { return mChecksum; }
    QString version() const { return mVersion; }
    QString repo_number() const { return mRepo_number; }
    QString soft_link() const { return mSoft_link; }
    QString ref_id() const { return mRef_id; }
    QString fullpath_seekid() const { return mFullpath_seekid; }

private:
    QString mFname;
    QString mChecksum;
    QString mVersion;
    QString mRepo_number;
    QString mSoft_link;
    QString mRef_id;
    QString mFullpath_seekid;
};
