#pragma once
// The records that HVSYNCParser fills, one class per kind of utility output.
//
// Shared rules:
// - The parser calls ClearData before each line; ClearData sets every field
//   to none (null text; numbers to 0).
// - "Field-name" records store a value under the field whose name equals the
//   key exactly, letter case included; "named-key" records store only the
//   keys in their own table (two keys may fill one field). Every record
//   ignores keys it does not know - also keys that happen to name one of its
//   operations ("description", "class").
// - Values are texts as the utility wrote them: bracketed columns keep their
//   padding blanks, attribute values arrive entity-decoded. Getters return
//   the stored text, or a null text when the line did not carry the key.
//
// Where the daemon and the application hold different forms of a record,
// the running program's kind decides (the monitor holds the daemon's form).
#include "vorn/DataHandler.h"

#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <optional>

struct DataHandlerTables; // the records' key tables

// One transfer or progress line of an engine. Field-name keys. The
// application's form knows only the first fifteen fields (offset to
// mod_time); the daemon's also chk to complete_seekid.
class FileTransferData : public DataHandler {
    friend struct DataHandlerTables;

public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    // "mModTime %@ \nmEncFile %@ \nmMPCName %@ \nmFolderID %@" with mod_time,
    // enc_name, mpc and folder_id ("(null)" for an absent one).
    QString description() const;

    QString offset() const { return mOffset; }
    QString size() const { return mSize; }
    QString tottrf_sz() const { return mTottrf_sz; }
    QString tot_sz() const { return mTot_sz; }
    QString cum_size() const { return mCum_size; }
    QString per() const { return mPer; }
    QString rate_trf() const { return mRate_trf; }
    QString remain_time() const { return mRemain_time; }
    QString trf_type() const { return mTrf_type; }
    QString fname() const { return mFname; }
    QString file_ver() const { return mFile_ver; }
    QString mpc() const { return mMpc; }
    QString enc_name() const { return mEnc_name; }
    QString folder_id() const { return mFolder_id; }
    QString mod_time() const { return mMod_time; }
    QString chk() const { return mChk; }
    QString checksum_changed() const { return mChecksum_changed; }
    QString initial_checksum() const { return mInitial_checksum; }
    QString version() const { return mVersion; }
    QString complete_seekid() const { return mComplete_seekid; }

    void setOffset(const QString &v) { mOffset = v; }
    void setSize(const QString &v) { mSize = v; }
    void setTottrf_sz(const QString &v) { mTottrf_sz = v; }
    void setTot_sz(const QString &v) { mTot_sz = v; }
    void setCum_size(const QString &v) { mCum_size = v; }
    void setPer(const QString &v) { mPer = v; }
    void setRate_trf(const QString &v) { mRate_trf = v; }
    void setRemain_time(const QString &v) { mRemain_time = v; }
    void setTrf_type(const QString &v) { mTrf_type = v; }
    void setFname(const QString &v) { mFname = v; }
    void setFile_ver(const QString &v) { mFile_ver = v; }
    void setMpc(const QString &v) { mMpc = v; }
    void setEnc_name(const QString &v) { mEnc_name = v; }
    void setFolder_id(const QString &v) { mFolder_id = v; }
    void setMod_time(const QString &v) { mMod_time = v; }
    void setChk(const QString &v) { mChk = v; }
    void setChecksum_changed(const QString &v) { mChecksum_changed = v; }
    void setInitial_checksum(const QString &v) { mInitial_checksum = v; }
    void setVersion(const QString &v) { mVersion = v; }
    void setComplete_seekid(const QString &v) { mComplete_seekid = v; }

private:
    QString mOffset;
    QString mSize;
    QString mTottrf_sz;
    QString mTot_sz;
    QString mCum_size;
    QString mPer;
    QString mRate_trf;
    QString mRemain_time;
    QString mTrf_type;
    QString mFname;
    QString mFile_ver;
    QString mMpc;
    QString mEnc_name;
    QString mFolder_id;
    QString mMod_time;
    QString mChk;
    QString mChecksum_changed;
    QString mInitial_checksum;
    QString mVersion;
    QString mComplete_seekid;
};

// One entry of a listing or search result. Both programs fill it from the
// same eight keys (fname, restype, size, file_ver, mod_time, thumb, in_trash,
// ref_id); the daemon reads it through the descriptive accessors
// (fileName(), fileType(), ...), the application through accessors named
// after the keys (fname(), restype(), ...). Both sets reach the same fields.
class VornFileListHandler : public DataHandler {
    friend struct DataHandlerTables;

public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    // The daemon's accessors.
    QString fileName() const { return mFileName; }
    QString fileType() const { return mFileType; }
    QString fileSize() const { return mFileSize; }
    QString fileVersion() const { return mFileVersion; }
    QString modificationTime() const { return mModificationTime; }
    QString thumbnail() const { return mThumbnail; }
    QString inTrash() const { return mInTrash; }
    QString refId() const { return mRefId; }
    void setfileName(const QString &v) { mFileName = v; }
    void setfileType(const QString &v) { mFileType = v; }
    void setfileSize(const QString &v) { mFileSize = v; }
    void setfileVersion(const QString &v) { mFileVersion = v; }
    void setmodificationTime(const QString &v) { mModificationTime = v; }
    void setThumb(const QString &v) { mThumbnail = v; }
    void setInTrash(const QString &v) { mInTrash = v; }
    void setRefId(const QString &v) { mRefId = v; }

    // The application's accessors (setThumb is shared).
    QString restype() const { return mFileType; }
    QString size() const { return mFileSize; }
    QString file_ver() const { return mFileVersion; }
    QString thumb() const { return mThumbnail; }
    QString fname() const { return mFileName; }
    QString mod_time() const { return mModificationTime; }
    QString in_trash() const { return mInTrash; }
    QString ref_id() const { return mRefId; }
    void setRestype(const QString &v) { mFileType = v; }
    void setSize(const QString &v) { mFileSize = v; }
    void setFile_ver(const QString &v) { mFileVersion = v; }
    void setFname(const QString &v) { mFileName = v; }
    void setMod_time(const QString &v) { mModificationTime = v; }
    void setIn_trash(const QString &v) { mInTrash = v; }
    void setRef_id(const QString &v) { mRefId = v; }

private:
    QString mFileName;
    QString mFileType;
    QString mFileSize;
    QString mFileVersion;
    QString mModificationTime;
    QString mThumbnail;
    QString mInTrash;
    QString mRefId;
};

// The reply of a folder-size command. Named keys: folder_size, files_count.
class FolderSizeData : public DataHandler {
    friend struct DataHandlerTables;

public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    QString folderSize() const { return mFolderSize; }
    QString totalFilesCount() const { return mTotalFilesCount; }
    void setFolderSize(const QString &v) { mFolderSize = v; }
    void setTotalFilesCount(const QString &v) { mTotalFilesCount = v; }

private:
    QString mFolderSize;
    QString mTotalFilesCount;
};

// One item of the server's index reply for deduplicating accounts.
// Field-name keys.
class DedupFileIndexData : public DataHandler {
    friend struct DataHandlerTables;

public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    QString mod_time() const { return mMod_time; }
    QString size() const { return mSize; }
    QString file_ver() const { return mFile_ver; }
    QString in_trash() const { return mIn_trash; }
    QString thumb() const { return mThumb; }
    QString restype() const { return mRestype; }
    QString index() const { return mIndex; }
    QString fnameold() const { return mFnameold; }
    QString attrib_ornt() const { return mAttrib_ornt; }
    QString attrib_star() const { return mAttrib_star; }
    QString attrib_desc() const { return mAttrib_desc; }
    QString share_id() const { return mShare_id; }
    QString fname() const { return mFname; }
    QString last_recreate_time() const { return mLast_recreate_time; }
    QString fullpath_seekid() const { return mFullpath_seekid; }

    void setMod_time(const QString &v) { mMod_time = v; }
    void setSize(const QString &v) { mSize = v; }
    void setFile_ver(const QString &v) { mFile_ver = v; }
    void setIn_trash(const QString &v) { mIn_trash = v; }
    void setThumb(const QString &v) { mThumb = v; }
    void setRestype(const QString &v) { mRestype = v; }
    void setIndex(const QString &v) { mIndex = v; }
    void setFnameold(const QString &v) { mFnameold = v; }
    void setAttrib_ornt(const QString &v) { mAttrib_ornt = v; }
    void setAttrib_star(const QString &v) { mAttrib_star = v; }
    void setAttrib_desc(const QString &v) { mAttrib_desc = v; }
    void setShare_id(const QString &v) { mShare_id = v; }
    void setFname(const QString &v) { mFname = v; }
    void setLast_recreate_time(const QString &v) { mLast_recreate_time = v; }
    void setFullpath_seekid(const QString &v) { mFullpath_seekid = v; }

private:
    QString mMod_time;
    QString mSize;
    QString mFile_ver;
    QString mIn_trash;
    QString mThumb;
    QString mRestype;
    QString mIndex;
    QString mFnameold;
    QString mAttrib_ornt;
    QString mAttrib_star;
    QString mAttrib_desc;
    QString mShare_id;
    QString mFname;
    QString mLast_recreate_time;
    QString mFullpath_seekid;
};

// One item of the deduplicating utility's checksum or metadata-check
// reply. Field-name keys: fname, checksum, fileSeekID, folderSeekID, mdt
// (seconds since 1970), fileSize, status ("SUCCESS" or "FAILURE"),
// fullPathSeekID.
class DedupChecksumData : public DataHandler {
    friend struct DataHandlerTables;

public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;
    // The first seven fields, one a line.
    QString description() const;

    QString fname() const { return mFname; }
    QString checksum() const { return mChecksum; }
    QString fileSeekID() const { return mFileSeekID; }
    QString folderSeekID() const { return mFolderSeekID; }
    QString mdt() const { return mMdt; }
    QString fileSize() const { return mFileSize; }
    QString status() const { return mStatus; }
    QString fullPathSeekID() const { return mFullPathSeekID; }

private:
    QString mFname;
    QString mChecksum;
    QString mFileSeekID;
    QString mFolderSeekID;
    QString mMdt;
    QString mFileSize;
    QString mStatus;
    QString mFullPathSeekID;
};

// One row of a search or remote listing. Field-name keys: mod_time, size,
// file_ver, in_trash, fname, restype, perm; the application's form also
// index, fnameold and files_found, and takes the listing table's last
// column key "fnameOld" into fnameold.
class SearchData : public DataHandler {
    friend struct DataHandlerTables;

public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    QString ModifiedTime() const { return mMod_time; }
    QString FileSize() const { return mSize; }
    QString FileVersion() const { return mFile_ver; }
    QString InTrash() const { return mIn_trash; }
    QString FilePath() const { return mFname; }
    QString Permissions() const { return mPerm; }
    QString resType() const { return mRestype; }
    QString FileIndex() const { return mIndex; }
    QString FilePathOld() const { return mFnameold; }
    QString FileFoundCount() const { return mFiles_found; }

    void SetModifiedTime(const QString &v) { mMod_time = v; }
    void SetFileSize(const QString &v) { mSize = v; }
    void SetFileVersion(const QString &v) { mFile_ver = v; }
    void SetInTrash(const QString &v) { mIn_trash = v; }
    void SetFilePath(const QString &v) { mFname = v; }
    void SetPermissions(const QString &v) { mPerm = v; }
    void setResType(const QString &v) { mRestype = v; }
    void SetFileIndex(const QString &v) { mIndex = v; }
    void SetFilePathOld(const QString &v) { mFnameold = v; }
    void SetFileFoundCount(const QString &v) { mFiles_found = v; }

private:
    QString mMod_time;
    QString mSize;
    QString mFile_ver;
    QString mIn_trash;
    QString mFname;
    QString mPerm;
    QString mIndex;
    QString mFnameold;
    QString mFiles_found;
    QString mRestype;
};

// The properties of one server item. Named keys: create_time, mod_time,
// access_time, size, files_count.
class PropertiesDataHandler : public DataHandler {
    friend struct DataHandlerTables;

public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    QString createTime() const { return mCreateTime; }
    QString modificationTime() const { return mModificationTime; }
    QString accessTime() const { return mAccessTime; }
    QString fileSize() const { return mFileSize; }
    QString filesCount() const { return mFilesCount; }
    void setCreateTime(const QString &v) { mCreateTime = v; }
    void setModificationTime(const QString &v) { mModificationTime = v; }
    void setAccessTime(const QString &v) { mAccessTime = v; }
    void setFileSize(const QString &v) { mFileSize = v; }
    void setFilesCount(const QString &v) { mFilesCount = v; }

private:
    QString mCreateTime;
    QString mModificationTime;
    QString mAccessTime;
    QString mFileSize;
    QString mFilesCount;
};

// The account's quota. Named keys: quota_used or usedquota, files_count or
// filecount, totalquota (the utility's and the web interface's spellings).
class QuotaHandlerData : public DataHandler {
    friend struct DataHandlerTables;

public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    QString usedQuota() const { return mUsedQuota; }
    QString totalFilesCount() const { return mTotalFilesCount; }
    QString totalQuota() const { return mTotalQuota; }
    void setUsedQuota(const QString &v) { mUsedQuota = v; }
    void setTotalFilesCount(const QString &v) { mTotalFilesCount = v; }
    void setTotalQuota(const QString &v) { mTotalQuota = v; }

private:
    QString mUsedQuota;
    QString mTotalFilesCount;
    QString mTotalQuota;
};

// The result of an upload-rate measurement. Named keys: trf_type, trf_rate.
class FileTransferRateData : public DataHandler {
    friend struct DataHandlerTables;

public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    QString FileTransferType() const { return mFileTransferType; }
    QString FileTransferRate() const { return mFileTransferRate; }
    void setFileTransferType(const QString &v) { mFileTransferType = v; }
    void setFileTransferRate(const QString &v) { mFileTransferRate = v; }

private:
    QString mFileTransferType;
    QString mFileTransferRate;
};

// The result of one rename. Named keys: op_status, oldname, newname, desc.
class RenameHandlerData : public DataHandler {
    friend struct DataHandlerTables;

public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    QString operationStatus() const { return mOperationStatus; }
    QString oldName() const { return mOldName; }
    QString newName() const { return mNewName; }
    QString errDesc() const { return mErrDesc; }
    void setOperationStatus(const QString &v) { mOperationStatus = v; }
    void setOldName(const QString &v) { mOldName = v; }
    void setNewName(const QString &v) { mNewName = v; }
    void setErrorDesc(const QString &v) { mErrDesc = v; }

private:
    QString mOperationStatus;
    QString mOldName;
    QString mNewName;
    QString mErrDesc;
};

// One version of a file. Named keys: mod_time fills LMD, ver fills version,
// and size is read as a decimal number into mSizeinBytes (the text field
// size is the caller's, as are fileName and versionID).
class VersionData : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    QString fileName() const { return mFileName; }
    QString LMD() const { return mLMD; }
    QString size() const { return mSize; }
    QString version() const { return mVersion; }
    std::optional<qint64> versionID() const { return mVersionID; }
    double SizeinBytes() const { return mSizeinBytes; }

    void setFileName(const QString &v) { mFileName = v; }
    void setLMD(const QString &v) { mLMD = v; }
    void setSize(const QString &v) { mSize = v; }
    void setVersion(const QString &v) { mVersion = v; }
    void setVersionID(std::optional<qint64> v) { mVersionID = v; }
    void SetSizeinBytes(double v) { mSizeinBytes = v; }

    // The number at the start of a text, after leading white space, as the
    // utility's size column holds it ("   1234"); 0 when there is none.
    static double leadingDecimalNumber(const QString &text);

private:
    QString mFileName;
    QString mLMD;
    QString mSize;
    QString mVersion;
    std::optional<qint64> mVersionID;
    double mSizeinBytes = 0;
};

// The result of moving items back to their original place. Named keys: op,
// fname, tot_items_moved, op_end.
class PutBackData : public DataHandler {
    friend struct DataHandlerTables;

public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    QString op() const { return mOp; }
    QString fname() const { return mFname; }
    QString totItemsMoved() const { return mTotItemsMoved; }
    QString opEnd() const { return mOpEnd; }
    void setOp(const QString &v) { mOp = v; }
    void setfname(const QString &v) { mFname = v; }
    void setTotItemsMoved(const QString &v) { mTotItemsMoved = v; }
    void setOpEnd(const QString &v) { mOpEnd = v; }

private:
    QString mOp;
    QString mFname;
    QString mTotItemsMoved;
    QString mOpEnd;
};

// A generic record: every value is kept under its own key. A null value
// removes the key. There is no dictionary until the first ClearData (the
// parser calls it before each line); until then values are not kept. The
// dictionary may be read and replaced from any thread.
class HVSYNCParserDictionaryData : public DataHandler {
public:
    HVSYNCParserDictionaryData() = default;
    HVSYNCParserDictionaryData(const HVSYNCParserDictionaryData &) = delete;
    HVSYNCParserDictionaryData &operator=(const HVSYNCParserDictionaryData &) = delete;

    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    std::optional<QVariantMap> dataDictionary() const;
    void setDataDictionary(const std::optional<QVariantMap> &dictionary);

private:
    mutable QMutex mLock;
    std::optional<QVariantMap> mDataDictionary;
};
