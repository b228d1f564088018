#pragma once
// VideoCGICallController: collects the video files of a video request. The
// request itself is never sent (makeVideoCGICall does nothing); the
// collected list stays with the controller.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <mutex>

class VideoCGICallController {
public:
    VideoCGICallController();

    void setUserDetails(const QVariantMap &details);
    QVariantMap userDetails() const;
    // A non-empty extension whose lower-case form is a supported video type.
    bool isSupportedVideoFile(const QString &path) const;
    // Appends a supported video file to the list.
    void addFiles(const QString &path);
    QStringList fileList() const;
    void makeVideoCGICall() {}

private:
    QVariantMap mUserDetails;
    QStringList mFileList;
    const QSet<QString> mSupportVideoFormats;
    mutable std::mutex mLock;
};
