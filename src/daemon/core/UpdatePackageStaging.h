#pragma once
// The console user's update package, taken into root's staging folder.
//
// The package and its detached signature ("<package>.sig") lie in the
// user's own folder, which the user may change at any moment. Root reads
// each once, through one descriptor opened from the home folder down
// without following a link (O_NOFOLLOW | O_NONBLOCK), and only when it is a
// regular file (not a FIFO or a device) with one name, owned by that user
// or root, that neither group nor others may write; a package larger than
// kMaxPackageBytes is refused before a byte of it is read.
//
// The package's bytes go in fixed-size chunks into a new 0600 file of the
// root-only staging folder while they are hashed, so that root holds one
// chunk whatever the package's size; the signature is then verified over
// what was written (its SHA-256 digest for an RSA or EC key, the staged
// file itself, mapped, for an Ed25519 key). Only then does the copy take
// the package's name in the staging folder: what a swap of the user's file
// puts there later is never read, and a copy that did not verify is
// removed.
#include <QString>

#include <sys/types.h>

namespace UpdatePackageStaging {

// An update is one installation package of the three programs and their
// helpers (tens of MiB once its debug data is split off). 512 MiB leaves
// it room to grow while bounding the disk and the time root spends on a
// file a user hands it.
inline constexpr qint64 kMaxPackageBytes = qint64(512) << 20;
// A detached signature is a few hundred bytes.
inline constexpr qint64 kMaxSignatureBytes = 64 << 10;
// The size of one read (and one write) of the copy.
inline constexpr qint64 kChunkBytes = 1 << 20;

struct Result {
    QString staged;  // the verified copy's path; "" when nothing was staged
    QString refusal; // why not, for the requester
    QString detail;  // why not, for the trace (names paths and errors)
};

// Stages the package called name of the folder packages (below home, the
// user's uid owner) into staging, checked against the public key at
// publicKeyPath. name must be a safe file name.
Result stage(const QString &home, const QString &packages, const QString &name, uid_t owner, const QString &staging,
             const QString &publicKeyPath);

} // namespace UpdatePackageStaging
