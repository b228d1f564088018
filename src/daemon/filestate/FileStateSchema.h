#pragma once
// The statements of the file-state databases, issued as they stand. The
// name columns compare exactly (collate binary): Linux file names are
// case-sensitive, and with a case-folding collation "A.txt" and "a.txt"
// would share one row.
#include <QString>

namespace FileStateSchema {

inline const QString kCreateFolderNewStyle = QStringLiteral(
    "CREATE table if not exists hvfolder (DIRID integer primary key autoincrement, NAME char(1024) not null "
    "collate binary,FILE_LMD char(256),FILE_SIZE __int64,LEVEL_NO integer DEFAULT 0,SEEK_ID char(50),SYNC_DATE "
    "char(50),MPC_NAME char(1024),UNIQUE(NAME))");
inline const QString kCreateFolderProduction = QStringLiteral(
    "CREATE table if not exists hvfolder (DIRID integer primary key autoincrement, NAME char(1024) not null "
    "collate binary,FILE_LMD char(256),FILE_SIZE __int64,LEVEL_NO integer DEFAULT 0,SEEK_ID char(50),SYNC_DATE "
    "char(50),MPC_NAME char(1024), UNIQUE(NAME,MPC_NAME))");
inline const QString kCreateFolderIndex = QStringLiteral("CREATE index hvfolder_indx ON hvfolder (NAME)");
inline const QString kCreateFile = QStringLiteral(
    "CREATE table if not exists hvfile (FILEID integer primary key autoincrement, DIRID integer not null, NAME "
    "char(1024) not null collate binary,FILE_LMD char(256),FILE_SIZE __int64,FILE_OR_FOLDER integer DEFAULT "
    "0,BKSET_LMD char(50), SYNC_DATE char(50),BACKUP_STATUS integer DEFAULT 0,BKSET_NAME char(50),HASH_VALUE "
    "char(80),THUMB integer DEFAULT 0,EXCLUDED integer DEFAULT 0,CONSIDERED integer DEFAULT 0 ,SEEK_ID "
    "char(50),FULLPATHSEEK_ID char(50),LINK_CONSIDERED integer DEFAULT 0,CDP_CONSIDERED integer DEFAULT "
    "0,foreign key (DIRID) references hvfolder (DIRID),UNIQUE(dirid, name, bkset_name))");
inline const QString kCreateFileIndex = QStringLiteral("CREATE index hvfile_indx ON hvfile (NAME)");
// The name indexes as a load into an empty index leaves them off and makes
// them again afterwards.
inline const QString kDropNameIndexes[] = {QStringLiteral("DROP index if exists hvfile_indx"),
                                           QStringLiteral("DROP index if exists hvfolder_indx")};
inline const QString kRestoreNameIndexes[] = {QStringLiteral("CREATE index if not exists hvfile_indx ON hvfile (NAME)"),
                                              QStringLiteral("CREATE index if not exists hvfolder_indx ON hvfolder (NAME)")};
inline const QString kCreateChecksum = QStringLiteral(
    "CREATE table if not exists hvchecksum (HASH_VALUE char(80) primary key, BACKUP_STATUS integer DEFAULT "
    "1,FULLPATHSEEK_ID char(50),DIR_NAME char(50),FILE_NAME char(50),VERSION integer DEFAULT 0)");
// Which checksums of the checksum table were handed out, per set: the
// checksum table itself has no set or hand-out column.
inline const QString kCreateChecksumSet = QStringLiteral(
    "CREATE table if not exists hvchecksum_set (HASH_VALUE char(80) not null, BKSET_NAME char(50) not null, "
    "CONSIDERED integer DEFAULT 0, PRIMARY KEY (HASH_VALUE, BKSET_NAME))");
inline const QString kZeroByteChecksum = QStringLiteral("000000000000000000000000000000NA");
inline const QString kCreateFileCleanup = QStringLiteral(
    "CREATE table if not exists hvfile_cleanup (FILEID integer primary key autoincrement, DIRID integer not "
    "null, NAME char(1024) not null collate binary,FILE_LMD char(256),FILE_SIZE __int64,FILE_OR_FOLDER integer "
    "DEFAULT 0,BKSET_LMD char(50), SYNC_DATE char(50),BACKUP_STATUS integer DEFAULT 0,BKSET_NAME "
    "char(50),HASH_VALUE char(80),THUMB integer DEFAULT 0,EXCLUDED integer DEFAULT 0,CONSIDERED integer DEFAULT "
    "0 ,SEEK_ID char(50),FULLPATHSEEK_ID char(50),foreign key (DIRID) references hvfolder (DIRID),UNIQUE(dirid, "
    "name, bkset_name))");
inline const QString kCreateCdpTemp = QStringLiteral(
    "CREATE table if not exists cdp_temp (FILE_PATH char(1024) primary key collate binary, FILE_LMD char(256), "
    "FILE_SIZE __int64, BKSET_NAME char(50), THUMB integer DEFAULT 0, UPDATED_NAME char(256), UPDATE_TYPE "
    "integer )");

inline const QString kInsertRoot = QStringLiteral("INSERT INTO %1 (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO) VALUES(?,?,?,?)");
inline const QString kFolderTable = QStringLiteral("hvFolder");
inline const QString kFileTable = QStringLiteral("hvFile");
inline const QString kRootName = QStringLiteral("'/'");

} // namespace FileStateSchema
