#pragma once
// Zip archives with exactly the entries a test gives, names as written (no
// zip tool would write "../x" or a link entry, which is the point).
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <sys/stat.h>
#include <zip.h>

namespace zip_fixture {

struct Entry {
    QByteArray name;
    QByteArray data;
    bool link = false;
};

// Every entry dated 4 March 2021 05:06:06 (zip times go in steps of 2 s).
inline bool writeZip(const QString &path, const QList<Entry> &entries)
{
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (const Entry &e : entries) {
        zip_fileinfo info{};
        info.tmz_date = {6, 6, 5, 4, 2, 2021};
        if (e.link)
            info.external_fa = uLong(S_IFLNK | 0777) << 16;
        // Made on a Unix system (3 << 8), so that the link type counts.
        ok = ok
             && zipOpenNewFileInZip4_64(zf, e.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                        0, 3 << 8, 0, 0)
                    == ZIP_OK
             && zipWriteInFileInZip(zf, e.data.constData(), unsigned(e.data.size())) == ZIP_OK
             && zipCloseFileInZip(zf) == ZIP_OK;
    }
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

} // namespace zip_fixture
