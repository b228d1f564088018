#pragma once
// What the log viewer's details pane shows for a record, without widgets:
// the session log and its summary (or a sync run's four lists) as HTML,
// each cut to 10,240 bytes at a whole UTF-8 character with a link to the
// whole file, and the summary's links. Every text is given, empty when its
// file is absent, so that no view keeps the previous record's text.
#include "logs/LogNode.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace monitor {

struct LogDetailsContent {
    bool sync = false;
    QString detail;                 // the session log
    std::optional<QString> summary; // present only when the summary file exists
    QString syncUp, syncDown, rename, remove;
};

class LogDetails {
public:
    static constexpr qint64 kMaxBytes = 10240;

    static LogDetailsContent build(const LogNode &node);
    // One file as HTML; summary adds the summary's links.
    static QString loadFile(const QString &path, bool summary);
    // The first bytes of a text, cut back to a whole UTF-8 character.
    static QByteArray cutToCharacter(const QByteArray &bytes, qint64 max);

    enum class Link { Preferences, Scheduler, OpenFile, None };
    static Link linkAction(const QUrl &url);

    // The online help on viewing logs (its thin-client page for a thin
    // client); invalid when the web site is no https address.
    static QUrl onlineHelpAddress();
};

} // namespace monitor
