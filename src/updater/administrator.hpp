#pragma once
// The administrator's side of an installation: the installed program, started as root
// by the administrator's command (administrator_shell_command in bundle.hpp) in the
// bundle's folder, verifies and unpacks the signed package itself and exchanges the
// new bundle with the old one. Nothing that the user can change after the prompt is
// read but the package's bytes, once.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace mirvo::updater {

// The argument that starts the program in this mode; the package's path, the Base64
// signature and the bundle's name follow.
inline constexpr std::string_view kAdministratorInstallMode = "--install-update-as-administrator";

// The beginning of the root-owned work folder beside the bundle; mkdtemp adds six letters
// or digits.
inline constexpr std::string_view kAdministratorFolderPrefix = ".mirvo-update-";

// What the administrator's side was asked to do. It works in the current folder, the
// real folder of the bundle, which the administrator's command checked (root's, and
// writable by no one else, nor any folder above it).
struct AdministratorRequest {
  std::string_view package;      // a path in the user's reach
  std::string_view signature;    // Base64 of the minisign signature file
  std::string_view bundle_name;  // the bundle's name in the current folder
};

// First removes what earlier runs left beside the bundle (`.mirvo-update-XXXXXX`
// folders owned by root and not in use; an old bundle in one of them goes back to its
// place first when no bundle stands there). Then, with the file-creation mask 022: opens
// the package without following a link or waiting (anything but a regular file of at
// most 512 MiB is refused), copies it into a new root-only folder beside the bundle,
// verifies the signature over exactly those bytes with `public_key`, unpacks that copy
// next to it (the package's permissions less group and other write, no set-ID or sticky
// bit, no ACL), and exchanges the new bundle with the old one in a single rename
// (RENAME_EXCHANGE), so that one of the two always stands at the path. On a file system
// that cannot exchange, the old bundle moves aside and the new one in; should that fail,
// the old one goes back; should even that fail, `kept` is set to where the old bundle is.
// Finally the folder with the old bundle goes.
Result<void> install_as_administrator(const AdministratorRequest& request, std::string_view public_key,
                                      std::string& kept);

// The program's entry in this mode, with the arguments after the mode: exit 0 when the
// new bundle stands, 1 when the old one is still in its place (the error on standard
// error), kOldBundleKeptExitCode with the kept bundle's path on standard output, 2 for
// wrong arguments.
int administrator_install_main(int argc, char** argv, std::string_view public_key);

}  // namespace mirvo::updater
