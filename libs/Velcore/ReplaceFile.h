#pragma once
// Replaces the content of a file whole: the new content goes to a temporary
// file in the same folder, is flushed, synced and closed with every step
// checked, and only then renamed over the old file. A failure before the
// rename leaves the old file exactly as it was and removes the temporary file,
// so a full disk never costs the user the file they had. After the rename the
// folder is synced; where that sync fails, the new content is already in place
// and the answer is false, because the rename may not survive a power cut. A
// folder the process may not open for reading (write and search alone, 0300)
// cannot be synced by it: the answer is then true without that sync, and a
// power cut soon after may bring back the old file.
//
// The temporary file is never more open than the file it becomes: it replaces a
// file as readable by its owner alone, and takes that file's owner, group,
// extended attributes (its POSIX ACL among them) and mode only when its content
// is complete, just before the rename. No user or group gains or loses access
// through a save; where any of these cannot be given to a new file, a writable
// file is written in place instead. The attributes are read through the file
// the walk checked (its /proc name, else a descriptor opened for reading), so a
// process without /proc replaces a file as one with it; only where the old
// file's can be read in no way (a file the user may not read, and no /proc) is
// it written in place. What the process cannot see, it cannot carry: the
// trusted.* attributes are invisible to all but an administrator, so a save by
// anyone else drops them.
//
// A file with more than one name (hard links) is replaced under the name given:
// that name has the new content, the others keep the old file.
//
// The path is resolved one name at a time from held folder descriptors, and
// everything after that (the check of the old file, the temporary file, the
// rename, the folder sync) acts on the folder that was resolved: a folder
// swapped for a link meanwhile receives nothing. The rename replaces what the
// path names, never the path itself:
// - a path the kernel resolves to anything but a regular file (a device, a
//   FIFO, /dev/stdout on a pipe) is written in place on the path as given,
//   never created, removed or replaced. A FIFO needs its reader before the
//   write starts: without one the write answers false at once. A socket cannot
//   be opened, so a write to one fails;
// - a link to a regular or missing file is followed, up to the kernel's 40
//   links, and the file it names (made when missing) gets the content;
// - where the kernel's own resolution of the path ends at another file than the
//   walk (a deleted file or a memfd named through /proc/self/fd), that file is
//   written in place on the path as given;
// - where no temporary file may be made in the folder, a writable file is
//   written in place.
// What stands at the name is checked to be a regular file (or nothing) just
// before the rename; a user who may write the folder and puts something else
// there after that check sees it replaced, as they could have removed it.
//
// A file the effective user may not write is refused, even where the folder
// would let it be replaced.
//
// The in-place write of a regular file keeps the promises that matter most: the
// whole content exists before the file is touched, room for it is reserved
// first, writers are serialised by a lock on the file, and a failed write or a
// full disk leaves the old content. What it cannot promise: a reader during the
// write, or a power cut or an I/O error during it, may meet a mix of the old and
// the new content. It keeps the file's owner, group, mode and attributes as the
// kernel leaves them after a write: a process without CAP_FSETID that writes a
// file clears its set-user-id and set-group-id bits and its file capability
// (security.capability). Without /proc, it does not wait for a lease to be given
// up: a file under a lease answers false.
#include <cstdio>
#include <functional>
#include <string>

#include <sys/types.h>

namespace Velcore
{

using FileWriter = std::function<bool(FILE*)>;

// Calls write with an open stream on the file's new content; write answers
// whether it produced the whole content. Answers true only when the file the
// path names now holds exactly that content and its rename was made durable.
bool ReplaceFile(const std::string& path, const FileWriter& write);
bool ReplaceFile(const std::string& path, const std::string& content);

namespace detail
{

using Allocator = int (*)(int fd, int mode, off_t offset, off_t length);

// Room for `content` from the start of the open file `fd`, which holds
// `oldSize` bytes, taken before any of them changes; a failure leaves the file
// as it was. Where `allocate` is not supported, the part beyond the old end is
// written first.
bool Reserve(int fd, off_t oldSize, const std::string& content, Allocator allocate);

}  // namespace detail

}  // namespace Velcore
