#include "SafeSave.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "Classes.h"

namespace safesave {

// ------------------------------------------------------------------ decision

namespace {

bool NeedsPrivilege(const std::string& Name) {
  // The security module judges its own label, and a new file mostly gets the
  // same one; trying tells.
  if (Name == "security.selinux") return false;
  return Name.rfind("trusted.", 0) == 0 || Name.rfind("security.", 0) == 0;
}

bool InGroup(const Saver& Who, gid_t Group) {
  return Group == Who.gid || std::find(Who.groups.begin(), Who.groups.end(), Group) != Who.groups.end();
}

}  // namespace

Decision Decide(const Snapshot& Target, const Saver& Who) {
  if (Target.folder < 0) return {Way::Refuse, Why::NoFolder};
  switch (Target.kind) {
    case TargetKind::Unknown:
      return {Way::Refuse, Why::NoFolder};
    case TargetKind::Directory:
      return {Way::Refuse, Why::AFolder};
    case TargetKind::SymLink:
      return {Way::Refuse, Why::ALink};
    case TargetKind::Missing:
      if (!Target.folderWritable) return {Way::Refuse, Why::FolderNotWritable};
      return {Way::Link, Why::NewFile};
    case TargetKind::Other:
      if (!Target.mayWrite) return {Way::Refuse, Why::NotWritable};
      return {Way::InPlace, Why::NotAPlainFile};
    case TargetKind::Regular:
      break;
  }
  if (!Target.mayWrite) return {Way::Refuse, Why::NotWritable};
  // Each of these, a rename would change: the file would lose its mount,
  // its other names, its owner, group or attributes, or leave a name behind.
  if (Target.mountedOver) return {Way::InPlace, Why::MountedOver};
  if (Target.links > 1) return {Way::InPlace, Why::MoreLinks};
  if (!Target.folderWritable) return {Way::InPlace, Why::FolderNotWritable};
  if (Target.folderEntriesFixed) return {Way::InPlace, Why::FolderEntriesFixed};
  if (Target.uid != Who.uid && !Who.mayChown) return {Way::InPlace, Why::OtherOwner};
  if (!InGroup(Who, Target.gid) && !Who.mayChown) return {Way::InPlace, Why::OtherGroup};
  if (!Target.attributesRead) return {Way::InPlace, Why::AttributesUnreadable};
  if (!Who.maySetPrivilegedAttributes)
    for (const auto& [name, value] : Target.attributes)
      if (NeedsPrivilege(name)) return {Way::InPlace, Why::AttributesNeedPrivilege};
  if (Target.replacementRefused) return {Way::InPlace, Why::ReplacementRefused};
  return {Way::Rename, Why::Replaceable};
}

const char* Describe(Why Reason) {
  switch (Reason) {
    case Why::NoFolder: return "no folder to save in";
    case Why::AFolder: return "the name is a folder";
    case Why::ALink: return "a link the save does not follow";
    case Why::NotWritable: return "the file may not be written";
    case Why::NewFile: return "a new file";
    case Why::Replaceable: return "a rename keeps the file what it is";
    case Why::NotAPlainFile: return "not a plain file";
    case Why::MountedOver: return "a file is mounted over its name";
    case Why::MoreLinks: return "the file has more than one link";
    case Why::FolderNotWritable: return "the folder may not be written";
    case Why::FolderEntriesFixed: return "the folder's entries cannot be replaced";
    case Why::OtherOwner: return "another owner";
    case Why::OtherGroup: return "a group we cannot give";
    case Why::AttributesUnreadable: return "attributes we cannot read";
    case Why::AttributesNeedPrivilege: return "attributes only a privileged program may set";
    case Why::ReplacementRefused: return "the kernel refused the replacement what the file is";
  }
  return "";
}

// ------------------------------------------------------------------ snapshot

namespace {

// A descriptor closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int Fd = -1) : fd_(Fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void Take(int Fd) {
    Reset();
    fd_ = Fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now, answering whether the close reported no error.
  bool Reset() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The folder is opened for reading where we may, so that it can be flushed
// after the rename; otherwise only as a place to name entries in.
int OpenFolder(int Base, const std::string& Path) {
  const char* path = Path.empty() ? "." : Path.c_str();
  const int fd = ::openat(Base, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : ::openat(Base, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool ReadLinkText(int Link, std::string& Out) {
  std::vector<char> text(PATH_MAX + 1);
  const ssize_t n = ::readlinkat(Link, "", text.data(), text.size());
  if (n <= 0 || static_cast<size_t>(n) >= text.size()) return false;
  Out.assign(text.data(), static_cast<size_t>(n));
  return true;
}

// Finds the folder and the name a save writes: each link followed where the
// kernel's own lookup follows it (its rules for links in shared folders
// among them), to the name it gives even where no file of that name exists
// yet. A link the kernel will not follow, a loop, or one that changes while
// it is read stays the target, which the save refuses; Folder is left
// closed where no folder can be opened.
void FindTarget(const std::string& FileName, Descriptor& Folder, Snapshot& Target) {
  std::string text = FileName;
  Target.path = FileName;
  for (int hops = 0;; ++hops) {
    Descriptor next(OpenFolder(hops == 0 ? AT_FDCWD : Folder.get(), ExtractFilePath(text)));
    Folder.Take(next.Release());
    Target.folder = Folder.get();
    Target.name = ExtractFileName(text);
    if (Folder.get() < 0 || Target.name.empty() || hops == 40) return;
    const char* name = Target.name.c_str();
    const Descriptor link(::openat(Folder.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat seen{};
    if (link.get() < 0 || ::fstat(link.get(), &seen) != 0 || !S_ISLNK(seen.st_mode)) return;
    // ENOENT: the kernel follows it, to no file yet.
    const Descriptor followed(::openat(Folder.get(), name, O_PATH | O_CLOEXEC));
    if (followed.get() < 0 && errno != ENOENT) return;
    struct stat now{};
    if (::fstatat(Folder.get(), name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != seen.st_dev ||
        now.st_ino != seen.st_ino || !ReadLinkText(link.get(), text))
      return;
    Target.path = text[0] == '/' ? text : ExtractFilePath(Target.path) + text;
  }
}

// A name of the target that the attribute calls take: its path, or where
// that passes the path limit, the target's entry under the folder's
// descriptor in /proc.
std::string EntryPath(const Snapshot& Target) {
  if (Target.path.size() < PATH_MAX) return Target.path;
  return "/proc/self/fd/" + std::to_string(Target.folder) + "/" + Target.name;
}

// An answer of unknown length, as the attribute calls give them: asked for
// its length first, then for its bytes, and again should it grow between.
template <class Query>
bool ReadSized(Query Ask, std::string& Out) {
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = Ask(nullptr, 0);
    if (size < 0) return false;
    Out.resize(static_cast<size_t>(size));
    if (size == 0) return true;
    const ssize_t got = Ask(Out.data(), Out.size());
    if (got >= 0) {
      Out.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// The kernel takes file capabilities from a file whose bytes change, and
// works the integrity hash and signature out from the bytes: they belong to
// the old bytes, not to the file, and a write in place keeps none of them.
bool BelongsToTheBytes(const std::string& Name) {
  return Name == "security.capability" || Name == "security.ima" || Name == "security.evm";
}

// The extended attributes of a file, read through its name (links not
// followed) or, where Name is null, through Handle. Answers false where one
// cannot be read (a user attribute of a file we may not read). A file system
// without attributes gives none.
bool ReadAttributes(const char* Name, int Handle, Attributes& Out) {
  std::string names;
  const bool listed = ReadSized(
      [&](char* Buffer, size_t Size) {
        return Name ? ::llistxattr(Name, Buffer, Size) : ::flistxattr(Handle, Buffer, Size);
      },
      names);
  if (!listed) return errno == ENOTSUP;
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find('\0', at);
    if (end == std::string::npos) return false;
    std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty() || BelongsToTheBytes(name)) continue;
    std::string value;
    const bool read = ReadSized(
        [&](char* Buffer, size_t Size) {
          return Name ? ::lgetxattr(Name, name.c_str(), Buffer, Size)
                      : ::fgetxattr(Handle, name.c_str(), Buffer, Size);
        },
        value);
    if (!read && errno != ENODATA) return false;  // ENODATA: gone since the list was read
    if (read) Out.emplace(std::move(name), std::move(value));
  }
  return true;
}

// Reads what the target is now into Target, whose folder and name are set.
void LookAtFile(Snapshot& Target) {
  struct statx st{};
  // No name after the last slash ("folder/", "/", "") names the folder itself.
  const int flags = AT_SYMLINK_NOFOLLOW | (Target.name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(Target.folder, Target.name.c_str(), flags, STATX_BASIC_STATS, &st) != 0) {
    Target.kind = errno == ENOENT ? TargetKind::Missing : TargetKind::Unknown;
    return;
  }
  const mode_t type = st.stx_mode & S_IFMT;
  Target.kind = type == S_IFREG   ? TargetKind::Regular
                : type == S_IFDIR ? TargetKind::Directory
                : type == S_IFLNK ? TargetKind::SymLink
                                  : TargetKind::Other;
  Target.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  Target.inode = st.stx_ino;
  Target.uid = st.stx_uid;
  Target.gid = st.stx_gid;
  Target.mode = st.stx_mode;
  Target.links = st.stx_nlink;
  Target.mountedOver = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  Target.mayWrite = ::faccessat(Target.folder, Target.name.c_str(), W_OK, AT_EACCESS) == 0;
  Target.attributes.clear();
  Target.attributesRead =
      Target.kind != TargetKind::Regular || ReadAttributes(EntryPath(Target).c_str(), -1, Target.attributes);
}

// Append-only and immutable folders let no entry be removed or replaced.
bool EntriesFixed(int Folder) {
  struct statx st{};
  const unsigned fixed = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  if (::statx(Folder, "", AT_EMPTY_PATH, 0, &st) == 0 && (st.stx_attributes_mask & fixed) == fixed)
    return (st.stx_attributes & fixed) != 0;
  int flags = 0;
  return ::ioctl(Folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

bool HasCapability(int Capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[Capability / 32].effective >> (Capability % 32)) & 1;
}

Saver ThisProcess() {
  Saver who;
  who.uid = ::geteuid();
  who.gid = ::getegid();
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    who.groups.resize(static_cast<size_t>(count));
    who.groups.resize(static_cast<size_t>(std::max(0, ::getgroups(count, who.groups.data()))));
  }
  who.mayChown = HasCapability(CAP_CHOWN);
  who.maySetPrivilegedAttributes = HasCapability(CAP_SYS_ADMIN);
  return who;
}

// ------------------------------------------------------------------- writers

// The kernel's answers that mean a rename would change what the file is;
// every other failure (no space, no inode, quota, I/O) is the save's error.
bool RenameWouldChangeTheFile(int Error) {
  return Error == EPERM || Error == EACCES || Error == ENOTSUP || Error == EOPNOTSUPP || Error == EXDEV ||
         Error == EBUSY;
}

[[noreturn]] void WriteFailed() { throw EWriteError(PlatformText::WriteError); }

// fsync has nothing to flush on pipes and devices (EINVAL); that is no failure.
bool Flushed(int Handle) { return ::fsync(Handle) == 0 || errno == EINVAL; }

// A write past the size limit or into a pipe whose reader has gone raises a
// signal that ends the program; held off, the write answers EFBIG or EPIPE,
// the save's write error. The kernel sends both to the writing thread, and
// the programs have other threads (Qt's), so only this thread's mask
// changes, never the process's disposition. One that came pending during
// the save is taken before the mask comes back, lest it end the program
// then; one pending already before the save is left for the caller.
class WriteSignalsHeld {
 public:
  WriteSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGPIPE);
    sigaddset(&held, SIGXFSZ);
    sigemptyset(&pendingBefore_);
    restore_ = ::pthread_sigmask(SIG_BLOCK, &held, &old_) == 0;
    if (restore_) ::sigpending(&pendingBefore_);
  }
  ~WriteSignalsHeld() {
    if (!restore_) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0)
      for (const int number : {SIGPIPE, SIGXFSZ}) {
        if (!sigismember(&pending, number) || sigismember(&pendingBefore_, number)) continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, number);
        const struct timespec now{0, 0};
        while (::sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
        }
      }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  WriteSignalsHeld(const WriteSignalsHeld&) = delete;
  WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;

 private:
  sigset_t old_, pendingBefore_;
  bool restore_;
};

std::string RandomSuffix() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device entropy;
  std::string suffix(6, ' ');
  for (char& c : suffix) c = letters[entropy() % (sizeof letters - 1)];
  return suffix;
}

// A name beside the target that no file has, cut so that a name near the
// folder's limit still leaves room for the dot and the suffix.
std::string TempName(const Snapshot& Target) {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) of the same
  // made with operator+.
  std::string name(1, '.');
  name.append(Target.name, 0, 200).append(1, '.').append(RandomSuffix());
  return name;
}

// Answers the errno of the first call that fails, or 0.
int GiveAttributes(int Handle, const Attributes& Old) {
  Attributes made;
  if (!ReadAttributes(nullptr, Handle, made)) return errno;
  for (const auto& [name, value] : made)
    if (Old.count(name) == 0 && ::fremovexattr(Handle, name.c_str()) != 0) return errno;
  for (const auto& [name, value] : Old) {
    const auto given = made.find(name);
    if (given != made.end() && given->second == value) continue;
    if (::fsetxattr(Handle, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
  }
  Attributes now;
  if (!ReadAttributes(nullptr, Handle, now)) return errno;
  return now == Old ? 0 : EPERM;
}

// Gives the replacement the owner, group, mode and extended attributes of
// Old (which saw the old file just now), its ACL among them and not the ACL
// the folder's default gives every new file. Answers the errno of a refusal,
// or 0. The system hides trusted.* attributes from all but root, so only a
// save as root can keep those; only root's tools set them.
int MakeWhatTheOldFileIs(int Handle, const Snapshot& Old) {
  struct stat made{};
  if (::fstat(Handle, &made) != 0) return errno;
  // Owner first: a change of owner may clear the set-id bits.
  if ((made.st_uid != Old.uid || made.st_gid != Old.gid) && ::fchown(Handle, Old.uid, Old.gid) != 0) return errno;
  // The mode before the attributes: a user attribute is set only on a file
  // we may write, as the old one is. The old ACL agrees with the old mode,
  // so setting it after the mode moves no mode bit; checked all the same.
  if (::fchmod(Handle, Old.mode & 07777) != 0) return errno;
  if (const int error = GiveAttributes(Handle, Old.attributes)) return error;
  if (::fstat(Handle, &made) != 0) return errno;
  const bool same = made.st_uid == Old.uid && made.st_gid == Old.gid && (made.st_mode & 07777) == (Old.mode & 07777);
  return same ? 0 : EPERM;
}

// The file the new bytes are written to before they take the target's name:
// unnamed where the file system has unnamed files, else named and removed on
// every way out but the rename.
class Replacement {
 public:
  Replacement(const Snapshot& Target, bool ForOldFile) : target_(Target) {
    // A replacement starts private, so that no one opens it before it has the
    // old file's mode; a new file starts with the mode it keeps, as any
    // program's new file (0666 less the umask, or the folder's default ACL).
    const mode_t mode = ForOldFile ? 0600 : 0666;
    fd_.Take(::openat(Target.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd_.get() >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
      error_ = fd_.get() >= 0 ? 0 : errno;
      return;
    }
    // A named file in a folder whose entries cannot be replaced could be
    // neither renamed nor removed: it would stay there for good.
    if (Target.folderEntriesFixed) {
      error_ = EPERM;
      return;
    }
    for (int tries = 0; tries < 100; ++tries) {
      name_ = TempName(Target);
      fd_.Take(::openat(Target.folder, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (fd_.get() >= 0 || errno != EEXIST) break;
    }
    error_ = fd_.get() >= 0 ? 0 : errno;
    if (fd_.get() < 0) name_.clear();
  }
  ~Replacement() { Forget(); }

  int Handle() const { return fd_.get(); }
  int Error() const { return error_; }

  // Gives the written file the name Name, which no file may have; answers
  // the errno of a failure, EEXIST where one has it.
  int LinkAs(const std::string& Name) {
    if (!name_.empty()) {
      if (::renameat2(target_.folder, name_.c_str(), target_.folder, Name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL) return errno;
        if (const int error = MoveWithoutReplacing(Name)) return error;
      }
      name_.clear();
      return 0;
    }
    if (::linkat(fd_.get(), "", target_.folder, Name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    // AT_EMPTY_PATH asks for a capability an ordinary user lacks; the same
    // link through the descriptor's name in /proc does not.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    return ::linkat(AT_FDCWD, self.c_str(), target_.folder, Name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  }

  // Names the file beside the target and renames it over the target. Only a
  // kill between the two leaves the name.
  int RenameOver() {
    if (name_.empty()) {
      int error = EEXIST;
      for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
        const std::string name = TempName(target_);
        error = LinkAs(name);
        if (error == 0) name_ = name;
      }
      if (error != 0) return error;
    }
    if (::renameat(target_.folder, name_.c_str(), target_.folder, target_.name.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

  // The named file moved to Name on a file system that cannot rename without
  // replacing (EINVAL): a second link, which no more replaces a file than
  // that rename does; where there are no links either, the name is claimed
  // first with an empty file of our own, which the rename then replaces.
  int MoveWithoutReplacing(const std::string& Name) {
    const int folder = target_.folder;
    if (::linkat(folder, name_.c_str(), folder, Name.c_str(), 0) == 0) {
      (void)::unlinkat(folder, name_.c_str(), 0);
      return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    const Descriptor claim(::openat(folder, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (claim.get() < 0) return errno;
    const auto stillOurs = [&] {
      struct stat ours{}, there{};
      return ::fstat(claim.get(), &ours) == 0 && ::fstatat(folder, Name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
             ours.st_dev == there.st_dev && ours.st_ino == there.st_ino;
    };
    if (!stillOurs()) return EEXIST;
    if (::renameat(folder, name_.c_str(), folder, Name.c_str()) == 0) return 0;
    const int error = errno;
    if (stillOurs()) (void)::unlinkat(folder, Name.c_str(), 0);
    return error;
  }

  // Drops the file and whatever name it has.
  void Forget() {
    fd_.Reset();
    if (!name_.empty()) ::unlinkat(target_.folder, name_.c_str(), 0);
    name_.clear();
  }

  bool Close() { return fd_.Reset(); }

 private:
  const Snapshot& target_;
  Descriptor fd_;
  std::string name_;
  int error_ = 0;
};

// A renamed file is on disk only once its folder is. The save has happened
// by then: a folder that cannot be flushed (one opened only to name entries
// in, a failing flush) leaves it standing.
void FlushFolder(int Folder) { (void)::fsync(Folder); }

// The outcome of a writer's attempt.
enum class Attempt { Saved, LookAgain };

// Writes the new bytes (made now, or into Bytes already where Made) to a
// replacement and gives it the target's name: linked in as a new file, or
// renamed over the old file once it is what that file is now. Answers
// LookAgain, with the bytes made into Bytes, where the kernel will not make
// the replacement what the old file is, or where what the name holds now is
// to be saved another way.
Attempt WriteReplacement(Snapshot& Target, const Saver& Who, Way How, const std::string& FileName,
                         const std::function<void(TStream&)>& Write, TMemoryStream& Bytes, bool& Made) {
  const bool forOldFile = How == Way::Rename;
  Replacement file(Target, forOldFile);
  if (file.Handle() < 0) {
    if (forOldFile && RenameWouldChangeTheFile(file.Error())) {
      Target.replacementRefused = true;
      return Attempt::LookAgain;
    }
    if (!forOldFile && RenameWouldChangeTheFile(file.Error()))
      throw EFCreateError(FormatMessage(PlatformText::FCreateError, FileName));
    WriteFailed();  // no room for one more file: the old one stays as it was
  }
  {
    THandleStream out(file.Handle());
    if (Made)
      Bytes.SaveToStream(out);
    else
      Write(out);
  }
  if (!Flushed(file.Handle())) WriteFailed();

  if (!forOldFile) {
    const int error = file.LinkAs(Target.name);
    if (error == EEXIST || RenameWouldChangeTheFile(error))
      throw EFCreateError(FormatMessage(PlatformText::FCreateError, FileName));
    if (error != 0) WriteFailed();
    file.Close();
    FlushFolder(Target.folder);
    return Attempt::Saved;
  }

  // What the old file is now, not when the save began: a chmod made while
  // the bytes were written is kept, and a file gone or put in its place is
  // saved as what is there now.
  LookAtFile(Target);
  if (Decide(Target, Who).way == Way::Rename) {
    int error = MakeWhatTheOldFileIs(file.Handle(), Target);
    if (error == 0) error = file.RenameOver();
    if (error == 0) {
      file.Close();
      FlushFolder(Target.folder);
      return Attempt::Saved;
    }
    if (!RenameWouldChangeTheFile(error)) WriteFailed();
    Target.replacementRefused = true;
  }
  if (!Made) {
    THandleStream in(file.Handle());
    in.SetPosition(0);
    Bytes.LoadFromStream(in);
    Made = true;
  }
  return Attempt::LookAgain;
}

// Opens for writing the file Target saw, by its name but never through a
// link there. Answers false, with nothing open, where the name holds another
// file now or none. A file that exists is opened as it is, without O_CREAT,
// which the kernel refuses for another's file in a sticky folder
// (protected_regular). Not waiting at the open makes a pipe no program reads
// a create error rather than a hang.
bool OpenTheFileSeen(const Snapshot& Target, const std::string& FileName, Descriptor& Fd) {
  Fd.Take(::openat(Target.folder, Target.name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (Fd.get() < 0 && (errno == ELOOP || errno == ENOENT)) return false;
  struct stat st{};
  if (Fd.get() < 0 || ::fstat(Fd.get(), &st) != 0 ||
      ::fcntl(Fd.get(), F_SETFL, ::fcntl(Fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
    throw EFCreateError(FormatMessage(PlatformText::FCreateError, FileName));
  if (st.st_dev == Target.device && st.st_ino == Target.inode) return true;
  Fd.Reset();
  return false;
}

// The new bytes of a save in place, all made before the file is touched. A
// plain file's are gathered in an unnamed file in memory: the kernel fills
// its pages without the page fault each fresh page of a memory stream
// costs, and copies them on to the file itself. Bytes made already, and
// those for a pipe or a device, are in the memory stream.
class NewBytes {
 public:
  NewBytes(TMemoryStream& Bytes, bool Made, bool ForPlainFile, const std::function<void(TStream&)>& Write)
      : bytes_(Bytes) {
    if (Made) return;
    if (ForPlainFile) file_.Take(::memfd_create("new bytes", MFD_CLOEXEC));
    if (file_.get() < 0) {
      Write(Bytes);
      return;
    }
    THandleStream gathered(file_.get());
    Write(gathered);
    const off_t end = ::lseek(file_.get(), 0, SEEK_END);
    if (end < 0) WriteFailed();
    size_ = end;
  }

  int64_t Size() const { return file_.get() >= 0 ? size_ : bytes_.Size(); }

  // Moves bytes gathered in the file in memory to the memory stream, for a
  // save that goes on another way.
  void Keep() {
    if (file_.get() < 0) return;
    THandleStream in(file_.get());
    in.SetPosition(0);
    bytes_.LoadFromStream(in);
    file_.Reset();
  }

  // Writes the bytes from At to their end at the same place of Handle (a
  // pipe's at its start), answering false where they do not all go.
  bool WriteTo(int Handle, int64_t At) const {
    if (::lseek(Handle, At, SEEK_SET) < 0 && errno != ESPIPE) return false;
    const int64_t count = Size() - At;
    if (file_.get() < 0) return THandleStream(Handle).Write(bytes_.Memory() + At, count) == count;
    off_t from = At;
    while (from < size_) {
      const size_t piece = static_cast<size_t>(std::min<int64_t>(size_ - from, 1 << 30));
      const ssize_t n = ::sendfile(Handle, file_.get(), &from, piece);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EINVAL || errno == ENOSYS) && from == At) return CopyThroughBuffer(Handle, At);
      if (n <= 0) return false;
    }
    return true;
  }

 private:
  // For a file system that takes no bytes from another file straight.
  bool CopyThroughBuffer(int Handle, int64_t At) const {
    std::vector<uint8_t> piece(size_t{1} << 20);
    THandleStream out(Handle);
    for (int64_t from = At; from < size_;) {
      const size_t part = static_cast<size_t>(std::min<int64_t>(size_ - from, static_cast<int64_t>(piece.size())));
      const ssize_t n = ::pread(file_.get(), piece.data(), part, from);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || out.Write(piece.data(), n) != n) return false;
      from += n;
    }
    return true;
  }

  TMemoryStream& bytes_;
  Descriptor file_;
  int64_t size_ = 0;
};

// Makes sure the new bytes fit in the file, whose length is Old, before any
// of its bytes change, answering false when they do not. Where the file
// system cannot reserve at all, the part of the new bytes past the old end
// is written first, and the rest then overwrites blocks the old file holds
// already. A failure may leave room taken past the end or the file longer;
// the caller's cut back to Old gives it back.
bool Reserve(int Handle, const NewBytes& Bytes, int64_t Old) {
  const int64_t length = Bytes.Size();
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<uint64_t>(length) > limit.rlim_cur)
    return false;
  if (length == 0) return true;
  // Keeping the size, the length stays as it was until the write fills what
  // was reserved.
  if (::fallocate(Handle, FALLOC_FL_KEEP_SIZE, 0, length) == 0) return true;
  auto unsupported = [] { return errno == EOPNOTSUPP || errno == ENOSYS; };
  if (!unsupported()) return false;
  // Some reserve only by growing the file.
  if (::fallocate(Handle, 0, 0, length) == 0) return true;
  if (!unsupported()) return false;
  return length <= Old || Bytes.WriteTo(Handle, Old);
}

// The room a save in place takes: until the new bytes are written, every way
// out cuts the file back to its old length, which frees what a reservation got
// past the end (ext4 keeps what a failing one got) and whatever the file grew
// by, and empties again the holes of a sparse old file that the reservation
// filled within that length.
class TakenRoom {
 public:
  TakenRoom(int Handle, int64_t OldLength, int64_t NewLength) : handle_(Handle), old_(OldLength) {
    const off_t end = std::min(OldLength, NewLength);
    for (off_t at = 0; at < end;) {
      const off_t hole = ::lseek(Handle, at, SEEK_HOLE);
      if (hole < 0 || hole >= end) break;
      off_t data = ::lseek(Handle, hole, SEEK_DATA);
      if (data < 0 || data > end) data = end;  // ENXIO: a hole up to the end
      holes_.emplace_back(hole, data - hole);
      at = data;
    }
  }
  ~TakenRoom() {
    if (handle_ < 0) return;
    (void)::ftruncate(handle_, old_);
    // Read back, a hole and a reserved block are both zeros: only the room differs.
    for (const auto& [at, length] : holes_)
      (void)::fallocate(handle_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, length);
  }
  TakenRoom(const TakenRoom&) = delete;
  TakenRoom& operator=(const TakenRoom&) = delete;
  // Every block reserved lies within the file.
  void Used() { handle_ = -1; }

 private:
  int handle_;
  int64_t old_;
  std::vector<std::pair<off_t, off_t>> holes_;  // where and how long
};

// Rewrites the file itself. The bytes are made first (or were made already,
// Made), so a save that refuses its data leaves the file as it was; then
// room for them is reserved, so a full disk or a size limit leaves it so too.
// Only a kill, a power loss or an input/output error during the write itself
// leaves a mix: the cut back brings no overwritten bytes back. Answers
// LookAgain, with the bytes made into Bytes, where the file lost its last
// name while they were made: written there, they would be lost.
Attempt WriteInPlace(const Snapshot& Target, Descriptor& fd, const std::function<void(TStream&)>& Write,
                     TMemoryStream& Bytes, bool& Made) {
  // The kind of file a descriptor stands for never changes; its length may,
  // until the bytes are made.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) WriteFailed();
  const bool plain = S_ISREG(st.st_mode);
  NewBytes bytes(Bytes, Made, plain, Write);
  if (plain) {
    if (::fstat(fd.get(), &st) != 0) WriteFailed();
    // A pipe or device deleted still reaches whoever has it open; a plain
    // file reaches no one. Some file systems count no links at all: the
    // name still holding it tells.
    struct stat there{};
    if (st.st_nlink == 0 &&
        (::fstatat(Target.folder, Target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
         there.st_dev != st.st_dev || there.st_ino != st.st_ino)) {
      bytes.Keep();
      Made = true;
      return Attempt::LookAgain;
    }
    TakenRoom room(fd.get(), st.st_size, bytes.Size());
    if (!Reserve(fd.get(), bytes, st.st_size) || !bytes.WriteTo(fd.get(), 0)) WriteFailed();
    // Written whole, the file holds every block reserved (a shorter one
    // within its old length): a cut back now would only take new bytes.
    room.Used();
    THandleStream(fd.get()).SetSize(bytes.Size());
  } else if (!bytes.WriteTo(fd.get(), 0)) {  // pipes and devices have no length to reserve or cut
    WriteFailed();
  }
  if (!Flushed(fd.get()) || !fd.Reset()) WriteFailed();
  return Attempt::Saved;
}

}  // namespace

}  // namespace safesave

void SafeSaveToFile(const std::string& FileName, const std::function<void(TStream&)>& Write) {
  using namespace safesave;
  const WriteSignalsHeld quiet;
  Descriptor folder;
  Snapshot target;
  FindTarget(FileName, folder, target);
  if (target.folder >= 0) {
    target.folderWritable = ::faccessat(target.folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
    target.folderEntriesFixed = EntriesFixed(target.folder);
  }
  const Saver who = ThisProcess();
  TMemoryStream bytes;
  bool made = false;
  // A name that holds another file each time it is looked at is given up.
  for (int looks = 0; looks < 8; ++looks) {
    if (target.folder >= 0) LookAtFile(target);
    const Decision decision = Decide(target, who);
    switch (decision.way) {
      case Way::Refuse:
        throw EFCreateError(FormatMessage(PlatformText::FCreateError, FileName));
      case Way::InPlace: {
        Descriptor fd;
        if (!OpenTheFileSeen(target, FileName, fd)) break;
        if (WriteInPlace(target, fd, Write, bytes, made) == Attempt::Saved) return;
        break;
      }
      case Way::Link:
      case Way::Rename:
        if (WriteReplacement(target, who, decision.way, FileName, Write, bytes, made) == Attempt::Saved) return;
        break;
    }
  }
  throw EFCreateError(FormatMessage(PlatformText::FCreateError, FileName));
}
