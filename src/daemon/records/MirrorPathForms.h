#pragma once
// The listing mirror's path form and the computer-folder rules around it.
//
// The mirror (and the progress catalogues the engines fill) keep every path
// "\"-rooted with "\" as the separator and apostrophes doubled:
// /home/ann/it's.txt is stored as \\home\ann\it''s.txt. On storage-service
// accounts a "\" inside a name is first written "!%", so that it comes back
// as itself. On classic accounts it cannot come back (it reads as a
// separator), and a name holding "!%" is ambiguous on storage-service
// accounts: such paths are never used to judge a file missing
// (roundTrips() says so).
//
// Accounts that keep one folder per computer have the computer's folder as
// the first component of every server path. The mirror's rows name the
// folder the backups themselves went to (the account record's), so that a
// row and the server's copy it stands for always agree.
#include <QString>

namespace MirrorPathForms {

// The stored form of a platform path. "/" gives two backslashes, and a path
// beginning "//" does not grow a third.
QString mirrorForm(const QString &path, bool storageService);
// The platform path of a stored form ("/"-rooted).
QString platformPath(const QString &stored, bool storageService);
// Whether platformPath(mirrorForm(path)) gives the path back.
bool roundTrips(const QString &path, bool storageService);

// The path below "/<computer>" (unchanged without a computer). A path whose
// first folder is named like the computer is still a path of this computer
// and goes below the folder all the same (computer "home": /home/ann gives
// /home/home/ann).
QString addComputer(const QString &path, const QString &computer);
// The path without its computer folder ("/<computer>" alone gives "/");
// unchanged without a computer or when the path is not below it.
QString removeComputer(const QString &path, const QString &computer);

} // namespace MirrorPathForms
