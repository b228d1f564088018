#pragma once
// The process files of the in-daemon job runner: each account's run folder
// (settings key "ScheduleBackupFolderPath") holds the lists, the key file
// and the files the engines exchange with the daemon for one run.
//
// An account name is one component of these paths, and the name of a run
// can come from a client's message or a schedules archive: a name with a
// "/", "." or ".." would turn root's removal of a run folder into the
// removal of another folder, so every name is checked before a path is
// formed from it. The removal never follows a link: an account folder that
// is a link to elsewhere is left alone.
#include <QString>
#include <QStringList>

namespace RunnerProcessFiles {

// The folder that holds every account's folder (root's own), or a null
// text when the settings give no such template.
QString accountsFolder();

// The run folder of an account; a null text for a name that cannot be one
// path component.
QString folderFor(const QString &account);

// Removes an account's run folder with everything in it. Nothing there is
// success; an unsafe name or a link on the way removes nothing and fails.
bool remove(const QString &account, QString *error = nullptr);

// The start-up sweep: the run folder of every account folder that has one
// goes. Answers the accounts whose folder was removed; a missing or
// unreadable accounts folder removes nothing.
QStringList sweepAll();

} // namespace RunnerProcessFiles
