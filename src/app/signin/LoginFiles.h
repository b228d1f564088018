#pragma once
// The signed-in user's own files: every folder made here is 0700 and every
// file 0600, both owned by the user the application runs as. Writes are
// atomic; a failure is written to the application-interface trace (never a
// value) and answered false.
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

namespace LoginFiles {

// Makes the folder and its missing parents, each new one 0700; the folder
// itself ends 0700. False when a component is not a folder of ours.
bool makePrivateFolder(const QString &folder);
// The whole property list at path, 0600, its folder made private first;
// why, when given, gets the reason of a failure.
bool writePrivatePlist(const QString &path, const QVariant &value, QString *why = nullptr);
// UTF-8 text at path, 0600, its folder made private first.
bool writePrivateText(const QString &path, const QString &text);
// Read-modify-write of a property list under its lock file, so that
// several programs rewriting one file lose no update. With mustExist the
// change is skipped when the file is missing.
bool updatePrivatePlist(const QString &path, const std::function<bool(QVariantMap &)> &change,
                        bool mustExist = false);

void trace(const QString &line);

// This computer's device record for the account: the user's own device
// file, else this profile's entry for the account in the daemon's copy
// (keyed "<profile>/<account>", the account in lower case); empty when
// neither has one.
QVariantMap deviceRecord(const QString &profile, const QString &account);

} // namespace LoginFiles
