#pragma once
// Uploads a test wants to fail one by one: "<store>/failing-uploads.txt"
// holds one file a line, as its path below the list's ROOT or a trailing
// part of it ("new/y.txt"), optionally followed by a tab and the reason the
// error line gives (default "read error"). Such a file gets the utility's
// IOERROR line and is not stored; the run goes on with the rest. Without
// the file nothing fails.
#include <QString>
#include <QStringList>

#include <optional>

namespace Svvorn {

// The reason the upload of nameBelowRoot is refused, or nothing.
std::optional<QString> uploadRefusal(const QString &store, const QString &nameBelowRoot);

// Answers the service lost: "<store>/unanswered-keys.txt" holds one file a
// line, named as in failing-uploads.txt, a tab and the record keys
// ("complete_seekid", "version", comma-separated) its finished record
// lacks, as when the server stored the file but its answer about where and
// which version never came back. The file is stored all the same.
QStringList unansweredKeys(const QString &store, const QString &nameBelowRoot);

} // namespace Svvorn
