#pragma once
// Local-drive backups and restores ("--portable --portable-dest=DEST/" with
// "--files-from=LIST"): no account is involved, DEST is the store.
//
// Upload (operands ROOT REMOTE): DEST is the computer folder of the
// portable layout (Portable.h); each LIST line (a local file) is stored at
//   DEST/<folder id>/<encoded name>  with its checksum file "<encoded name>_.chk"
// (the record a restore needs: original path, version, mode, time; the
// companion a Wi-Fi drive's transfers carry with the file)
// (folder id: a digest of the file's folder, encoded name: a digest of its
// name), and its record carries the local keys enc_name, mpc (DEST's last
// component), folder_id, chk (MD5 of the content) and file_ver.
//
// Restore (operands REMOTE TARGET): DEST is the folder that holds the
// computer folders; each LIST line "<computer>/<folder id>/<encoded name>"
// names a stored file, written to TARGET/<the sidecar's fname>.
//
// Neither ever writes outside DEST (uploads) or TARGET (restores), never
// through a symbolic link, and a DEST that is not an existing folder is
// refused, also when it disappears during the run (a pulled drive leaves
// an empty mount folder behind, which is the system disk).
#include "Arguments.h"
#include "Output.h"

#include <optional>

namespace Svvorn {

// Runs the command when the line asks for a local-drive upload or
// restore; nothing when it does not.
std::optional<int> runLocal(const Invocation &invocation, Streams &streams, const QString &store);

} // namespace Svvorn
