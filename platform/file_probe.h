// Whether a file can be opened for reading while nobody writes it, and second names of files.
// Names are Windows-1251 texts, as in platform/files.h.
#pragma once

namespace plat {

// True when the file exists and opens for reading with read sharing only: no one holds it
// open for writing (Windows: CreateFile with FILE_SHARE_READ). POSIX: a read lease
// (F_SETLEASE) on a read-only descriptor, which the kernel refuses while any descriptor of
// the file is open for writing. Where the lease cannot be taken for another reason (a file
// system without leases, a file of another user without CAP_LEASE), writers cannot be told
// and a plain read-only open decides; *leaseChecked (when given) says which way it went.
bool OpensWithoutWriters(const char* name, bool* leaseChecked = nullptr);

// Gives the existing file a second name on the same volume (CreateHardLinkA / link).
// False on failure with LastError() set: ERROR_ALREADY_EXISTS when the new name is taken,
// ERROR_NOT_SAME_DEVICE (17) across volumes, ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND
// for a missing file or folder.
bool MakeHardLink(const char* newName, const char* existingName);

}  // namespace plat
