#include "vorn/DataHandlers.h"

#include "settingskeys/Program.h"

#include <QMutexLocker>

#include <algorithm>
#include <span>

// The key tables of the records, key -> field. A friend of each record.
struct DataHandlerTables {
    template <class Record>
    struct KeyField {
        QLatin1String key;
        QString Record::*field;
    };
    template <class Record>
    using Table = std::span<const KeyField<Record>>;

    static Table<FileTransferData> fileTransfer()
    {
        static const KeyField<FileTransferData> table[] = {
            {QLatin1String("offset"), &FileTransferData::mOffset},
            {QLatin1String("size"), &FileTransferData::mSize},
            {QLatin1String("tottrf_sz"), &FileTransferData::mTottrf_sz},
            {QLatin1String("tot_sz"), &FileTransferData::mTot_sz},
            {QLatin1String("cum_size"), &FileTransferData::mCum_size},
            {QLatin1String("per"), &FileTransferData::mPer},
            {QLatin1String("rate_trf"), &FileTransferData::mRate_trf},
            {QLatin1String("remain_time"), &FileTransferData::mRemain_time},
            {QLatin1String("trf_type"), &FileTransferData::mTrf_type},
            {QLatin1String("fname"), &FileTransferData::mFname},
            {QLatin1String("file_ver"), &FileTransferData::mFile_ver},
            {QLatin1String("mpc"), &FileTransferData::mMpc},
            {QLatin1String("enc_name"), &FileTransferData::mEnc_name},
            {QLatin1String("folder_id"), &FileTransferData::mFolder_id},
            {QLatin1String("mod_time"), &FileTransferData::mMod_time},
            {QLatin1String("chk"), &FileTransferData::mChk},
            {QLatin1String("checksum_changed"), &FileTransferData::mChecksum_changed},
            {QLatin1String("initial_checksum"), &FileTransferData::mInitial_checksum},
            {QLatin1String("version"), &FileTransferData::mVersion},
            {QLatin1String("complete_seekid"), &FileTransferData::mComplete_seekid},
        };
        return table;
    }
    static Table<VornFileListHandler> fileList()
    {
        static const KeyField<VornFileListHandler> table[] = {
            {QLatin1String("fname"), &VornFileListHandler::mFileName},
            {QLatin1String("restype"), &VornFileListHandler::mFileType},
            {QLatin1String("size"), &VornFileListHandler::mFileSize},
            {QLatin1String("file_ver"), &VornFileListHandler::mFileVersion},
            {QLatin1String("mod_time"), &VornFileListHandler::mModificationTime},
            {QLatin1String("thumb"), &VornFileListHandler::mThumbnail},
            {QLatin1String("in_trash"), &VornFileListHandler::mInTrash},
            {QLatin1String("ref_id"), &VornFileListHandler::mRefId},
        };
        return table;
    }
    static Table<FolderSizeData> folderSize()
    {
        static const KeyField<FolderSizeData> table[] = {
            {QLatin1String("folder_size"), &FolderSizeData::mFolderSize},
            {QLatin1String("files_count"), &FolderSizeData::mTotalFilesCount},
        };
        return table;
    }
    static Table<DedupFileIndexData> dedupIndex()
    {
        static const KeyField<DedupFileIndexData> table[] = {
            {QLatin1String("mod_time"), &DedupFileIndexData::mMod_time},
            {QLatin1String("size"), &DedupFileIndexData::mSize},
            {QLatin1String("file_ver"), &DedupFileIndexData::mFile_ver},
            {QLatin1String("in_trash"), &DedupFileIndexData::mIn_trash},
            {QLatin1String("thumb"), &DedupFileIndexData::mThumb},
            {QLatin1String("restype"), &DedupFileIndexData::mRestype},
            {QLatin1String("index"), &DedupFileIndexData::mIndex},
            {QLatin1String("fnameold"), &DedupFileIndexData::mFnameold},
            {QLatin1String("attrib_ornt"), &DedupFileIndexData::mAttrib_ornt},
            {QLatin1String("attrib_star"), &DedupFileIndexData::mAttrib_star},
            {QLatin1String("attrib_desc"), &DedupFileIndexData::mAttrib_desc},
            {QLatin1String("share_id"), &DedupFileIndexData::mShare_id},
            {QLatin1String("fname"), &DedupFileIndexData::mFname},
            {QLatin1String("last_recreate_time"), &DedupFileIndexData::mLast_recreate_time},
            {QLatin1String("fullpath_seekid"), &DedupFileIndexData::mFullpath_seekid},
        };
        return table;
    }
    static Table<DedupChecksumData> dedupChecksum()
    {
        static const KeyField<DedupChecksumData> table[] = {
            {QLatin1String("fname"), &DedupChecksumData::mFname},
            {QLatin1String("checksum"), &DedupChecksumData::mChecksum},
            {QLatin1String("fileSeekID"), &DedupChecksumData::mFileSeekID},
            {QLatin1String("folderSeekID"), &DedupChecksumData::mFolderSeekID},
            {QLatin1String("mdt"), &DedupChecksumData::mMdt},
            {QLatin1String("fileSize"), &DedupChecksumData::mFileSize},
            {QLatin1String("status"), &DedupChecksumData::mStatus},
            {QLatin1String("fullPathSeekID"), &DedupChecksumData::mFullPathSeekID},
        };
        return table;
    }
    static Table<SearchData> search()
    {
        static const KeyField<SearchData> table[] = {
            {QLatin1String("mod_time"), &SearchData::mMod_time},
            {QLatin1String("size"), &SearchData::mSize},
            {QLatin1String("file_ver"), &SearchData::mFile_ver},
            {QLatin1String("in_trash"), &SearchData::mIn_trash},
            {QLatin1String("fname"), &SearchData::mFname},
            {QLatin1String("restype"), &SearchData::mRestype},
            {QLatin1String("perm"), &SearchData::mPerm},
            {QLatin1String("index"), &SearchData::mIndex},
            {QLatin1String("fnameold"), &SearchData::mFnameold},
            {QLatin1String("fnameOld"), &SearchData::mFnameold},
            {QLatin1String("files_found"), &SearchData::mFiles_found},
        };
        return table;
    }
    static Table<PropertiesDataHandler> properties()
    {
        static const KeyField<PropertiesDataHandler> table[] = {
            {QLatin1String("create_time"), &PropertiesDataHandler::mCreateTime},
            {QLatin1String("mod_time"), &PropertiesDataHandler::mModificationTime},
            {QLatin1String("access_time"), &PropertiesDataHandler::mAccessTime},
            {QLatin1String("size"), &PropertiesDataHandler::mFileSize},
            {QLatin1String("files_count"), &PropertiesDataHandler::mFilesCount},
        };
        return table;
    }
    static Table<QuotaHandlerData> quota()
    {
        static const KeyField<QuotaHandlerData> table[] = {
            {QLatin1String("quota_used"), &QuotaHandlerData::mUsedQuota},
            {QLatin1String("usedquota"), &QuotaHandlerData::mUsedQuota},
            {QLatin1String("files_count"), &QuotaHandlerData::mTotalFilesCount},
            {QLatin1String("filecount"), &QuotaHandlerData::mTotalFilesCount},
            {QLatin1String("totalquota"), &QuotaHandlerData::mTotalQuota},
        };
        return table;
    }
    static Table<FileTransferRateData> transferRate()
    {
        static const KeyField<FileTransferRateData> table[] = {
            {QLatin1String("trf_type"), &FileTransferRateData::mFileTransferType},
            {QLatin1String("trf_rate"), &FileTransferRateData::mFileTransferRate},
        };
        return table;
    }
    static Table<RenameHandlerData> rename()
    {
        static const KeyField<RenameHandlerData> table[] = {
            {QLatin1String("op_status"), &RenameHandlerData::mOperationStatus},
            {QLatin1String("oldname"), &RenameHandlerData::mOldName},
            {QLatin1String("newname"), &RenameHandlerData::mNewName},
            {QLatin1String("desc"), &RenameHandlerData::mErrDesc},
        };
        return table;
    }
    static Table<PutBackData> putBack()
    {
        static const KeyField<PutBackData> table[] = {
            {QLatin1String("op"), &PutBackData::mOp},
            {QLatin1String("fname"), &PutBackData::mFname},
            {QLatin1String("tot_items_moved"), &PutBackData::mTotItemsMoved},
            {QLatin1String("op_end"), &PutBackData::mOpEnd},
        };
        return table;
    }
};

namespace {

template <class Record>
using Table = DataHandlerTables::Table<Record>;

// Stores the value in the field of the entry, among the first `count`,
// whose key equals key exactly. Unknown keys change nothing.
template <class Record>
void storeByKey(Record &record, Table<Record> table, const QString &key, const QString &value,
                std::size_t count = std::size_t(-1))
{
    for (const auto &entry : table.first(std::min(count, table.size()))) {
        if (key == entry.key) {
            record.*(entry.field) = value;
            return;
        }
    }
}

template <class Record>
void clearFields(Record &record, Table<Record> table)
{
    for (const auto &entry : table)
        record.*(entry.field) = QString();
}

QString orNull(const QString &text) { return text.isNull() ? QStringLiteral("(null)") : text; }

} // namespace

// ---- FileTransferData -------------------------------------------------------

// The application's form knows the first fifteen entries (offset to
// mod_time) only.
void FileTransferData::Data(const QString &value, const QString &key)
{
    const std::size_t known = Program::isApplication() ? 15 : std::size_t(-1);
    storeByKey(*this, DataHandlerTables::fileTransfer(), key, value, known);
}

void FileTransferData::ClearData() { clearFields(*this, DataHandlerTables::fileTransfer()); }

QString FileTransferData::description() const
{
    return QStringLiteral("mModTime %1 \nmEncFile %2 \nmMPCName %3 \nmFolderID %4")
        .arg(orNull(mMod_time), orNull(mEnc_name), orNull(mMpc), orNull(mFolder_id));
}

// ---- VornFileListHandler ----------------------------------------------------

void VornFileListHandler::Data(const QString &value, const QString &key)
{
    storeByKey(*this, DataHandlerTables::fileList(), key, value);
}

void VornFileListHandler::ClearData() { clearFields(*this, DataHandlerTables::fileList()); }

// ---- FolderSizeData ---------------------------------------------------------

void FolderSizeData::Data(const QString &value, const QString &key)
{
    storeByKey(*this, DataHandlerTables::folderSize(), key, value);
}

void FolderSizeData::ClearData() { clearFields(*this, DataHandlerTables::folderSize()); }

// ---- DedupFileIndexData -----------------------------------------------------

void DedupFileIndexData::Data(const QString &value, const QString &key)
{
    storeByKey(*this, DataHandlerTables::dedupIndex(), key, value);
}

void DedupFileIndexData::ClearData() { clearFields(*this, DataHandlerTables::dedupIndex()); }

// ---- DedupChecksumData ------------------------------------------------------

void DedupChecksumData::Data(const QString &value, const QString &key)
{
    storeByKey(*this, DataHandlerTables::dedupChecksum(), key, value);
}

void DedupChecksumData::ClearData() { clearFields(*this, DataHandlerTables::dedupChecksum()); }

QString DedupChecksumData::description() const
{
    return QStringLiteral("fileName %1 \nfileChecksum %2  \nfileSeekID %3 \nfolderSeekID %4 \nmdt %5 \nfileSize %6 \nstatus %7")
        .arg(orNull(mFname), orNull(mChecksum), orNull(mFileSeekID), orNull(mFolderSeekID), orNull(mMdt), orNull(mFileSize),
             orNull(mStatus));
}

// ---- SearchData -------------------------------------------------------------

// The daemon's form knows the first seven entries only.
void SearchData::Data(const QString &value, const QString &key)
{
    const std::size_t known = Program::isApplication() ? std::size_t(-1) : 7;
    storeByKey(*this, DataHandlerTables::search(), key, value, known);
}

void SearchData::ClearData() { clearFields(*this, DataHandlerTables::search()); }

// ---- PropertiesDataHandler --------------------------------------------------

void PropertiesDataHandler::Data(const QString &value, const QString &key)
{
    storeByKey(*this, DataHandlerTables::properties(), key, value);
}

void PropertiesDataHandler::ClearData() { clearFields(*this, DataHandlerTables::properties()); }

// ---- QuotaHandlerData -------------------------------------------------------

void QuotaHandlerData::Data(const QString &value, const QString &key)
{
    storeByKey(*this, DataHandlerTables::quota(), key, value);
}

void QuotaHandlerData::ClearData() { clearFields(*this, DataHandlerTables::quota()); }

// ---- FileTransferRateData ---------------------------------------------------

void FileTransferRateData::Data(const QString &value, const QString &key)
{
    storeByKey(*this, DataHandlerTables::transferRate(), key, value);
}

void FileTransferRateData::ClearData() { clearFields(*this, DataHandlerTables::transferRate()); }

// ---- RenameHandlerData ------------------------------------------------------

void RenameHandlerData::Data(const QString &value, const QString &key)
{
    storeByKey(*this, DataHandlerTables::rename(), key, value);
}

void RenameHandlerData::ClearData() { clearFields(*this, DataHandlerTables::rename()); }

// ---- VersionData ------------------------------------------------------------

void VersionData::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("mod_time"))
        mLMD = value;
    else if (key == QLatin1String("ver"))
        mVersion = value;
    else if (key == QLatin1String("size"))
        mSizeinBytes = leadingDecimalNumber(value);
}

void VersionData::ClearData()
{
    mFileName = QString();
    mLMD = QString();
    mSize = QString();
    mVersion = QString();
    mVersionID.reset();
    mSizeinBytes = 0;
}

double VersionData::leadingDecimalNumber(const QString &text)
{
    // Locale-independent: the C library's conversion follows the process
    // locale, which Qt sets from the environment.
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    auto isDigit = [&](qsizetype k) { return k < n && text.at(k) >= u'0' && text.at(k) <= u'9'; };

    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    bool digits = false;
    while (isDigit(i)) {
        ++i;
        digits = true;
    }
    if (i < n && text.at(i) == u'.') {
        qsizetype j = i + 1;
        bool fraction = false;
        while (isDigit(j)) {
            ++j;
            fraction = true;
        }
        if (digits || fraction) {
            i = j;
            digits = true;
        }
    }
    if (!digits)
        return 0;
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (text.at(j) == u'+' || text.at(j) == u'-'))
            ++j;
        if (isDigit(j)) {
            while (isDigit(j))
                ++j;
            i = j;
        }
    }
    bool ok = false;
    const double v = text.mid(start, i - start).toDouble(&ok);
    return ok ? v : 0;
}

// ---- PutBackData ------------------------------------------------------------

void PutBackData::Data(const QString &value, const QString &key)
{
    storeByKey(*this, DataHandlerTables::putBack(), key, value);
}

void PutBackData::ClearData() { clearFields(*this, DataHandlerTables::putBack()); }

// ---- HVSYNCParserDictionaryData ---------------------------------------------

void HVSYNCParserDictionaryData::Data(const QString &value, const QString &key)
{
    QMutexLocker lock(&mLock);
    if (!mDataDictionary)
        return;
    if (value.isNull())
        mDataDictionary->remove(key);
    else
        mDataDictionary->insert(key, value);
}

void HVSYNCParserDictionaryData::ClearData()
{
    QMutexLocker lock(&mLock);
    mDataDictionary = QVariantMap();
}

std::optional<QVariantMap> HVSYNCParserDictionaryData::dataDictionary() const
{
    QMutexLocker lock(&mLock);
    return mDataDictionary;
}

void HVSYNCParserDictionaryData::setDataDictionary(const std::optional<QVariantMap> &dictionary)
{
    QMutexLocker lock(&mLock);
    mDataDictionary = dictionary;
}
