#pragma once
// The monitor's message catalogue: message identifiers (and identifiers
// with an argument count, "N1007-1") to display texts, and the lookup that
// turns a daemon or sync-helper text into what the user sees.
#include <QString>
#include <QVariantMap>

#include <functional>

namespace monitor {

class MessageCatalogue {
public:
    // syncFolder gives the signed-in account's sync folder (for "::"
    // references); empty when sync is not set up.
    explicit MessageCatalogue(QVariantMap table = {}, std::function<QString()> syncFolder = {});
    // The catalogue shipped with the monitor (settings key "MonitorMessages").
    static MessageCatalogue builtIn(std::function<QString()> syncFolder = {});

    // Each line of text in turn: "id||a||b" (2 to 5 parts) is the text of
    // "id-2" filled with a and b; any other line the text of the line
    // itself. A first line the catalogue lacks returns text unchanged; a
    // later unknown line gives "(null)". A line "x::rel" is looked up as x
    // and every line from there on gets "::" and the sync folder joined
    // with rel appended. Every text but "T1001" alone ends in a line break.
    QString GetMessageforID(const QString &text) const;

private:
    QString lookup(const QString &key) const;

    QVariantMap mTable;
    std::function<QString()> mSyncFolder;
};

} // namespace monitor
