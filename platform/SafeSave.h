// The safe save behind SafeSaveToFile (declared in Classes.h), in three
// steps: a snapshot of the target and its folder, a pure decision of how to
// save it, then one of two writers. The target is found by the kernel's own
// lookup, so a link it will not follow (protected_symlinks, a loop) is not
// followed by the save either, and a link it follows stays a link. A
// replacement is written as an unnamed file in the folder and renamed over
// the target only once it holds every byte and the old file's owner, group,
// mode and extended attributes; the file is rewritten in place only where a
// rename would change what it is, and then only after the room for its new
// bytes is reserved. Each writer acts on the file it decided on only: the
// rewrite opens it without following a link there and checks it is that
// file, and the rename looks at the name again once the bytes are made.
// Where the name holds another file, or none, what is there now is decided
// on again; nothing is written through a name that leads elsewhere.
//
// What it keeps, and nothing broader: a failure leaves the old file as it
// was, and a save by rename killed at any moment leaves the old bytes or all
// the new ones. A rewrite in place killed while it writes can leave a mix of
// old and new bytes, and so can an input/output error in the middle of it,
// or any error there on a file system that cannot reserve room (FUSE,
// network file systems). A kill in the instant between naming a replacement
// and renaming it over the old file leaves a hidden copy (a dot name beside
// the target); where the file system has no unnamed files, the replacement
// has that name from the start, and a kill at any moment of the save can
// leave it. A file the rewrite has opened gets the bytes even where another
// program moves it from the name meanwhile, unless it is left with no name
// at all.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace safesave {

using Attributes = std::map<std::string, std::string>;

enum class TargetKind {
  Missing,    // no file of that name yet
  Regular,    // a plain file
  Directory,  // a folder
  Other,      // a pipe, device or socket
  SymLink,    // a symbolic link the kernel would not follow, or one put in the file's place
  Unknown,    // the folder would not say (it may not be searched)
};

// What the save knows of its target, read once before the bytes are made
// and again before it is written or replaced. The descriptor belongs to the
// caller.
struct Snapshot {
  // The folder the (link-followed) name is in, and the name within it.
  int folder = -1;
  std::string name;
  std::string path;  // the whole name, as given with its links followed
  dev_t device = 0;  // which file the name held
  ino_t inode = 0;
  bool folderWritable = false;       // we may make and remove entries
  bool folderEntriesFixed = false;   // append-only or immutable: no entry may be replaced
  TargetKind kind = TargetKind::Missing;
  bool mayWrite = false;             // the file takes our writes
  bool mountedOver = false;          // the name is a mount point
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  nlink_t links = 0;
  bool attributesRead = false;       // every extended attribute could be read
  Attributes attributes;             // those that belong to the file, not to its bytes
  // The kernel would not let a replacement be made what the old file is
  // (owner, mode, attribute, the rename itself), found while trying.
  bool replacementRefused = false;
};

// Who saves: what the kernel lets this process give a file.
struct Saver {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  bool mayChown = false;             // may give a file any owner and group
  bool maySetPrivilegedAttributes = false;  // trusted.* and security.*
};

enum class Way {
  Refuse,    // the create error, nothing touched
  Link,      // a new file: written unnamed, then linked in under the name
  Rename,    // written unnamed beside the old file, then renamed over it
  InPlace,   // the old file itself rewritten, once its new bytes have room
};

enum class Why {
  NoFolder,
  AFolder,
  ALink,
  NotWritable,
  NewFile,
  Replaceable,
  NotAPlainFile,
  MountedOver,
  MoreLinks,
  FolderNotWritable,
  FolderEntriesFixed,
  OtherOwner,
  OtherGroup,
  AttributesUnreadable,
  AttributesNeedPrivilege,
  ReplacementRefused,
};

struct Decision {
  Way way;
  Why why;
};

// How to save the target, and why; reads nothing but its arguments.
Decision Decide(const Snapshot& Target, const Saver& Who);

// Short text for a reason, for messages of tests and tools.
const char* Describe(Why Reason);

}  // namespace safesave
