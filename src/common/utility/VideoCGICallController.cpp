#include "utility/VideoCGICallController.h"

#include <QFileInfo>

VideoCGICallController::VideoCGICallController()
    : mSupportVideoFormats{QStringLiteral("wmv"), QStringLiteral("avi"), QStringLiteral("mov"),
                           QStringLiteral("mpeg"), QStringLiteral("mpg"), QStringLiteral("flv"),
                           QStringLiteral("3gp"), QStringLiteral("3gpp"), QStringLiteral("mp4"),
                           QStringLiteral("m4v")}
{
}

void VideoCGICallController::setUserDetails(const QVariantMap &details)
{
    std::lock_guard lock(mLock);
    mUserDetails = details;
}

QVariantMap VideoCGICallController::userDetails() const
{
    std::lock_guard lock(mLock);
    return mUserDetails;
}

bool VideoCGICallController::isSupportedVideoFile(const QString &path) const
{
    // A leading dot starts a hidden name, not an extension (".mov" has none).
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    return !extension.isEmpty() && mSupportVideoFormats.contains(extension.toLower());
}

void VideoCGICallController::addFiles(const QString &path)
{
    if (!isSupportedVideoFile(path))
        return;
    std::lock_guard lock(mLock);
    mFileList << path;
}

QStringList VideoCGICallController::fileList() const
{
    std::lock_guard lock(mLock);
    return mFileList;
}
