#include "operations/DedupSearchData.h"

namespace {

QString shown(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("(null)") : value;
}

} // namespace

void DedupSearchData::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("fname"))
        mFname = value;
    else if (key == QLatin1String("checksum"))
        mChecksum = value;
    else if (key == QLatin1String("version"))
        mVersion = value;
    else if (key == QLatin1String("repo_number"))
        mRepo_number = value;
    else if (key == QLatin1String("soft_link"))
        mSoft_link = value;
    else if (key == QLatin1String("ref_id"))
        mRef_id = value;
    else if (key == QLatin1String("fullpath_seekid"))
        mFullpath_seekid = value;
}

void DedupSearchData::ClearData()
{
    mFname.clear();
    mChecksum.clear();
    mVersion.clear();
    mRepo_number.clear();
    mSoft_link.clear();
    mRef_id.clear();
    mFullpath_seekid.clear();
}

QString DedupSearchData::description() const
{
    return QStringLiteral("fileName %1 \nfileChecksum %2  \nrefID %3 \nsoftLink %4 \nversion %5 \nrepoNumber %6 \nfullpath_seekid %7")
        .arg(shown(mFname), shown(mChecksum), shown(mRef_id), shown(mSoft_link), shown(mVersion), shown(mRepo_number),
             shown(mFullpath_seekid));
}

QVariantMap DedupSearchData::accountDBRecord() const
{
    QVariantMap record;
    const auto put = [&record](const char *key, const QString &value) {
        if (!value.isEmpty())
            record.insert(QLatin1String(key), value);
    };
    put("FILE_PATH", mFname);
    put("CHECKSUM", mChecksum);
    put("VERSION", mVersion);
    put("REPO_NUMBER", mRepo_number);
    put("SOFT_LINK", mSoft_link);
    put("REF_ID", mRef_id);
    put("FULLPATH_SEEKID", mFullpath_seekid);
    return record;
}
