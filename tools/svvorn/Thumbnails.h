#pragma once
// The thumbnail option of the upload ("--thumbnail"): the listed files are
// the JPEG thumbnails of images the account already holds, each named
// after its image with one of the suffixes "_THINT", "_THSML", "_THTIN",
// and each is kept beside its image under the same server folder. A file
// whose name carries no such suffix, or whose image is not in the store at
// the place it names, is refused with an error line; the others go on.
// Each thumbnail upload adds one line to the argument log (runs.jsonl):
// {"thumbnailUpload": <files stored>, "folder": <server folder>, "files": [...]}.
#include "Store.h"

#include <QString>
#include <QStringList>

namespace Svvorn {

// Why the file cannot be stored as a thumbnail at storePath; a null text
// when it can.
QString thumbnailRefusal(const Account &account, const QString &storePath);

// While <store>/hold-thumbnails exists (at most two minutes) a thumbnail
// upload waits before its first file, so that tests can catch one running.
void holdThumbnailUpload(const QString &store);

// The line of the argument log for one thumbnail upload.
void logThumbnailUpload(const QString &store, const QString &folder, const QStringList &storedPaths);

} // namespace Svvorn
