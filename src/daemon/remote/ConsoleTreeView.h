#pragma once
// The console's folder and drive trees. The daemon runs as root, so a
// folder the console names is listed only when
// - the name is absolute and has no "." or ".." component,
// - it lies, made canonical, inside the profile's home or on a volume
//   mounted below the profile's volume roots (ProfileScope), and
// - the profile's local user may list it: the listing runs with that
//   user's rights (ProfileUserRights), never with root's.
// Anything else gets the empty tree. "root" gives the five default folders
// of the home and the mounted volumes (the volume roots stand for the
// drives of the machine); "lroot" names the mounted volumes only.
//
// Replies come in the flow's form: XML lines (polling) or dictionaries
// (WebSocket). Every name is XML-escaped in both forms.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

class ConsoleTreeView {
public:
    // More entries than this end a listing (the reply holds one more).
    static constexpr int kMaxEntries = 1000;

    ConsoleTreeView(const QString &profile, const QString &userName, bool polling);

    // The tree under name: "root" or a folder path.
    QVariant tree(const QString &name) const;
    // The mounted volumes' names ("lroot").
    QVariant drives() const;
    // The five default folders of the home, in the flow's form.
    QVariant defaultRoots() const;

    // "&", then the double quote, the apostrophe, ">" and "<".
    static QString xmlEscape(const QString &text);
    // Absolute, without a "." or ".." component and without NUL.
    static bool isPlainAbsolute(const QString &path);
    // The empty tree of the flow.
    QVariant emptyTree() const;

    // The mount points of the volumes mounted below the profile's volume
    // roots; network shares only when asked for.
    QStringList mountedVolumes(bool withNetwork) const;

private:
    struct Entry {
        QString name;
        bool folder = false;
    };
    // The entries of folder listed with the profile user's rights; false
    // when the folder is outside the profile's part or cannot be listed.
    bool listFolder(const QString &folder, QList<Entry> *entries, QString *canonical) const;
    bool showsHidden() const;

    QString mProfile, mUserName, mHome;
    bool mPolling = true;
};
