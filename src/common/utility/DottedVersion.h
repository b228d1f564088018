#pragma once
// Dotted versions ("5.2", "1.10.3") as the update check compares them: part
// by part as integers from the left, missing parts counting 0, so "5.2"
// equals "5.2.0" and "1.10" is newer than "1.9". The monitor asks it before
// it fetches an update, and the daemon again before it installs one.
#include <QList>
#include <QString>

#include <optional>

namespace DottedVersion {

// The parts as integers; absent when the text is empty or a part is not a
// number.
std::optional<QList<qint64>> parts(const QString &version);
// <0, 0, >0; a malformed version compares as no parts at all.
int compare(const QString &a, const QString &b);
// Whether offered is strictly newer than installed; an empty or malformed
// offer never is. With equal parts the shorter version is the older ("5.2"
// before "5.2.0"), so an offer that spells out more parts is taken.
bool isNewer(const QString &installed, const QString &offered);

} // namespace DottedVersion
