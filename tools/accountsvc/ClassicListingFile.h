#pragma once
// The listing file a classic account's server writes when a listing is
// asked for: "filelist_final.ldb" at the top of the rsync test module named
// by <store>/listing-module (one line, the module's folder; no listing file
// without it), made from the files the module holds.
//
// One block per folder, blocks separated by an empty line: the header is
// the folder's server path ("/srv/havrel/accounts/<user>" and the folder
// below the module) followed by ":", then "total <n>" and one long-listing
// line per entry:
//   -rw-r--r-- 1 havrel havrel <size> <yyyy-MM-dd> <HH:mm> +0000 <name>
// ("d..." for folders). The listing files themselves are listed too, as
// the server's list would hold them.
#include <QString>

namespace ClassicListingFile {

// Writes the file; false when no module is named or it cannot be written.
bool write(const QString &store, const QString &user);
// Removes the listing files from the module.
void remove(const QString &store);

} // namespace ClassicListingFile
