#pragma once
// The names that tie an image to its thumbnails: which extensions get
// thumbnails and the suffixes of the three thumbnail files kept beside the
// image on the server. The thumbnail generator, the backups that queue
// images for it and the server deletions and renames that must take the
// thumbnails along all read them from here, so that none of them leaves a
// thumbnail behind that another one made.
#include <QString>
#include <QStringList>

namespace ThumbnailNames {

// The 14 image extensions that get thumbnails, lower case, no dot.
const QStringList &imageExtensions();
// True when the path's extension, in any case, is one of them.
bool isThumbnailImage(const QString &path);

// "_THINT" (the whole image fitted into 1280 x 960), "_THSML" (a centred
// square of 135 x 135) and "_THTIN" (a centred square of 40 x 40).
const QStringList &imageSuffixes();
// The suffix of a video's preview image, kept beside the three above.
QString videoSuffix();

} // namespace ThumbnailNames
