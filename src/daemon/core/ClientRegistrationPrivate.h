// File-local helpers of the daemon's client registration, shared by
// ClientRegistration.cpp and its folders inside a profile's home
// (ClientRegistrationHomeFolders.cpp).
#pragma once

#include <QString>

namespace ClientRegistrationPrivate {

// Deletes one file inside the profile's home without following links.
bool removeFileBelowHome(const QString &path, const QString &profile, QString *why);

} // namespace ClientRegistrationPrivate
