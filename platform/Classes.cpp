#include "Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <random>

// ---------------------------------------------------------------- TPersistent

void TPersistent::Assign(TPersistent* Source) {
  if (Source) {
    Source->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const {
  throw EConvertError(FormatMessage(PlatformText::AssignError, Source ? Source->ClassName() : "nil", ClassName()));
}

// -------------------------------------------------------------------- TStream

int64_t TStream::Size() {
  int64_t here = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(here, soBeginning);
  return end;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count < 0 || (Count != 0 && Read(Buffer, Count) != Count)) throw EReadError(PlatformText::ReadError);
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count < 0 || (Count != 0 && Write(Buffer, Count) != Count)) throw EWriteError(PlatformText::WriteError);
}

// -------------------------------------------------------------- THandleStream

int64_t THandleStream::Read(void* Buffer, int64_t Count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  while (done < Count) {
    ssize_t n = ::read(handle_, p + done, static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count) {
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(Buffer);
  while (done < Count) {
    ssize_t n = ::write(handle_, p + done, static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(handle_, static_cast<off_t>(Offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t NewSize) {
  if (::ftruncate(handle_, static_cast<off_t>(NewSize)) != 0) throw EWriteError(PlatformText::WriteError);
}

// ---------------------------------------------------------------- TFileStream

namespace {

bool IsReadMode(uint32_t Mode) { return Mode != fmCreate && (Mode & 3) == fmOpenRead; }

// A read never waits at the open: a pipe no program writes would hold it for
// ever, a terminal or serial line until its carrier comes.
int OpenFile(const std::string& FileName, uint32_t Mode) {
  if (Mode == fmCreate) return ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int access = (Mode & 3) == fmOpenWrite ? O_WRONLY : (Mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  return ::open(FileName.c_str(), access | O_CLOEXEC | (IsReadMode(Mode) ? O_NONBLOCK : 0));
}

int OpenChecked(const std::string& FileName, uint32_t Mode) {
  int fd = OpenFile(FileName, Mode);
  if (fd >= 0) {
    struct stat st{};
    const bool known = ::fstat(fd, &st) == 0;
    // A regular file reads as it always does; only pipes and devices keep
    // ending a read where they have nothing more at once.
    if (known && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
    } else if (known && S_ISREG(st.st_mode) && IsReadMode(Mode)) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
  }
  if (fd < 0) {
    if (Mode == fmCreate) throw EFCreateError(FormatMessage(PlatformText::FCreateError, FileName));
    throw EFOpenError(FormatMessage(PlatformText::FOpenError, FileName));
  }
  return fd;
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, uint32_t Mode)
    : THandleStream(OpenChecked(FileName, Mode)), fileName_(FileName) {}

TFileStream::~TFileStream() {
  if (handle_ >= 0) ::close(handle_);
}

namespace {

// Sixteen times what a user's pipe can hold (1 MiB at most), and far more
// than a colour list or an image handed over through one: a device that
// gives this much at once never ends.
constexpr int64_t kMostReadAtOnce = int64_t{16} << 20;

// What a pipe or device gives at once: up to its end, or up to where it has
// no more yet.
void GatherWhatIsThere(int Handle, TMemoryStream& Bytes) {
  std::vector<uint8_t> piece(size_t{1} << 16);
  for (;;) {
    const ssize_t n = ::read(Handle, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) break;
    if (n < 0 || Bytes.Size() + n > kMostReadAtOnce) throw EReadError(PlatformText::ReadError);
    Bytes.WriteBuffer(piece.data(), n);
  }
  Bytes.SetPosition(0);
}

}  // namespace

void ReadFromFile(const std::string& FileName, const std::function<void(TStream&)>& Read) {
  TMemoryStream gathered;
  {
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    struct stat st{};
    if (::fstat(file.Handle(), &st) == 0 && S_ISREG(st.st_mode)) {
      Read(file);
      return;
    }
    GatherWhatIsThere(file.Handle(), gathered);
  }
  Read(gathered);
}

// -------------------------------------------------------------- TMemoryStream

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  int64_t avail = Size() - position_;
  int64_t n = std::max<int64_t>(0, std::min(avail, Count));
  if (n > 0) std::memcpy(Buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  int64_t end = position_ + Count;
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, Buffer, static_cast<size_t>(Count));
  position_ = end;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? position_ : Size();
  position_ = std::max<int64_t>(0, base + Offset);
  return position_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(0, NewSize)));
  position_ = std::min(position_, Size());
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
  Stream.SetPosition(0);
  int64_t n = Stream.Size();
  SetSize(n);
  Stream.ReadBuffer(data_.data(), n);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  ReadFromFile(FileName, [this](TStream& s) { LoadFromStream(s); });
}

void TMemoryStream::SaveToStream(TStream& Stream) { Stream.WriteBuffer(data_.data(), Size()); }

void TMemoryStream::SaveToFile(const std::string& FileName) {
  SafeSaveToFile(FileName, [this](TStream& s) { SaveToStream(s); });
}

// ------------------------------------------------------------- SafeSaveToFile

namespace {

// The file a name stands for: every link followed to the name it gives, even
// when no file of that name exists yet. A chain too long or unreadable stops
// at a link, which the callers never replace.
std::string FollowLinks(const std::string& FileName) {
  std::string path = FileName;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<size_t>(n) >= text.size()) break;
    const std::string next(text.data(), static_cast<size_t>(n));
    path = next[0] == '/' ? next : ExtractFilePath(path) + next;
  }
  return path;
}

// fsync has nothing to flush on pipes and devices (EINVAL); that is no failure.
bool Flushed(int Handle) { return ::fsync(Handle) == 0 || errno == EINVAL; }

// mkstemp for a file made as any program makes one: mode 0666 less the
// umask, or what the folder's default ACL gives, which the umask does not
// touch. mkstemp's 0600 would cut that ACL's mask for good.
int MakeUniqueFile(std::string& Name) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device entropy;
  const size_t from = Name.size() - 6;
  for (int tries = 0; tries < 100; ++tries) {
    for (size_t i = from; i < Name.size(); ++i) Name[i] = letters[entropy() % (sizeof letters - 1)];
    const int fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The extended attributes of a file, values by name, read through its name
// (links not followed) or, where Name is null, through Handle.
struct AttributeSource {
  const char* Name;
  int Handle;
};
using Attributes = std::map<std::string, std::string>;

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

// Answers false where one cannot be read (a user attribute of a file we may
// not read). A file system without attributes gives none.
bool ReadAttributes(const AttributeSource& File, Attributes& Out) {
  std::string names;
  const bool listed = ReadSized(
      [&](char* Buffer, size_t Size) {
        return File.Name ? ::llistxattr(File.Name, Buffer, Size) : ::flistxattr(File.Handle, Buffer, Size);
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
          return File.Name ? ::lgetxattr(File.Name, name.c_str(), Buffer, Size)
                           : ::fgetxattr(File.Handle, name.c_str(), Buffer, Size);
        },
        value);
    if (!read && errno != ENODATA) return false;  // ENODATA: gone since the list was read
    if (read) Out.emplace(std::move(name), std::move(value));
  }
  return true;
}

// Gives the new file the extended attributes of Target and no others: its
// ACL (system.posix_acl_access), security labels, user attributes, and not
// the ACL the folder's default gives every new file. Answers false where
// one cannot be read, set or taken away, or the new file does not read back
// the same. The old ACL agrees with the old mode, so setting it after the
// mode moves no mode bit; the caller checks the mode afterwards all the same.
// The system hides trusted.* attributes from all but root, so only a save as
// root can keep those; only root's tools set them.
bool KeepsAttributes(const std::string& Target, int Handle) {
  Attributes old, made;
  if (!ReadAttributes({Target.c_str(), -1}, old) || !ReadAttributes({nullptr, Handle}, made)) return false;
  for (const auto& [name, value] : made)
    if (old.count(name) == 0 && ::fremovexattr(Handle, name.c_str()) != 0) return false;
  for (const auto& [name, value] : old) {
    const auto given = made.find(name);
    if (given != made.end() && given->second == value) continue;
    if (::fsetxattr(Handle, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  Attributes now;
  return ReadAttributes({nullptr, Handle}, now) && now == old;
}

// A new file beside Target that can take its place unnoticed: the owner,
// group, mode and extended attributes of Old, or those of a newly made file
// when there is no Old. Answers -1 when none can be made so.
int MakeReplacement(const std::string& Target, const struct stat* Old, std::string& Temp) {
  const std::string dir = ExtractFilePath(Target);
  // Cut so that a name near the folder's limit still leaves room for the
  // dot and the suffix.
  Temp = (dir.empty() ? std::string("./") : dir) + "." + ExtractFileName(Target).substr(0, 200) + ".XXXXXX";
  // A replacement starts private, so that no one opens it before it has the
  // old file's mode; a new file may start with the mode it keeps.
  const int fd = Old ? ::mkstemp(Temp.data()) : MakeUniqueFile(Temp);
  if (fd < 0) return -1;
  struct stat made{};
  bool kept = ::fstat(fd, &made) == 0;
  if (kept && Old) {
    // Owner first: a change of owner may clear the set-id bits.
    if (made.st_uid != Old->st_uid || made.st_gid != Old->st_gid) ::fchown(fd, Old->st_uid, Old->st_gid);
    // The mode before the attributes: a user attribute is set only on a file
    // we may write, as the old one is.
    ::fchmod(fd, Old->st_mode & 07777);
    kept = KeepsAttributes(Target, fd) && ::fstat(fd, &made) == 0 && made.st_uid == Old->st_uid &&
           made.st_gid == Old->st_gid && (made.st_mode & 07777) == (Old->st_mode & 07777);
  }
  if (!kept) {
    ::close(fd);
    ::unlink(Temp.c_str());
    return -1;
  }
  return fd;
}

// A renamed file is on disk only once its folder is; a folder we may not
// open for reading cannot be flushed, and the save stands without it.
void FlushFolder(const std::string& Target) {
  const std::string dir = ExtractFilePath(Target);
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  const bool flushed = Flushed(fd);
  ::close(fd);
  if (!flushed) throw EWriteError(PlatformText::WriteError);
}

// Answers false, with the new file gone, when the file may not be replaced
// by another at all (a file mounted over its name, one on another device).
bool WriteAndRename(int Handle, const std::string& Temp, const std::string& Target,
                    const std::function<void(TStream&)>& Write) {
  try {
    THandleStream out(Handle);
    Write(out);
    if (!Flushed(Handle)) throw EWriteError(PlatformText::WriteError);
  } catch (...) {
    ::close(Handle);
    ::unlink(Temp.c_str());
    throw;
  }
  if (::close(Handle) != 0) {
    ::unlink(Temp.c_str());
    throw EWriteError(PlatformText::WriteError);
  }
  if (::rename(Temp.c_str(), Target.c_str()) != 0) {
    const int error = errno;
    ::unlink(Temp.c_str());
    if (error == EBUSY || error == EXDEV) return false;
    throw EWriteError(PlatformText::WriteError);
  }
  FlushFolder(Target);
  return true;
}

// Opens (or makes) the file itself, then cuts and writes it. The bytes are
// made first, so a save that refuses its data leaves the file as it was (and
// makes none); only a failing write leaves part of them.
void WriteInPlace(const std::string& FileName, const std::string& Target, bool MayExist,
                  const std::function<void(TStream&)>& Write) {
  // A file that exists is opened as it is, without O_CREAT, which the kernel
  // refuses for another's file in a sticky folder (protected_regular). Not
  // waiting at the open makes a pipe no program reads a create error rather
  // than a hang.
  const int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | (MayExist ? 0 : O_CREAT | O_EXCL);
  const int fd = ::open(MayExist ? FileName.c_str() : Target.c_str(), flags, 0666);
  if (fd < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    if (fd >= 0) ::close(fd);
    throw EFCreateError(FormatMessage(PlatformText::FCreateError, FileName));
  }
  TMemoryStream bytes;
  try {
    Write(bytes);
  } catch (...) {
    ::close(fd);
    if (!MayExist) ::unlink(Target.c_str());
    throw;
  }
  bool written = false;
  try {
    THandleStream out(fd);
    // Pipes and devices have no length to cut.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) out.SetSize(0);
    bytes.SaveToStream(out);
    written = Flushed(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0 || !written) throw EWriteError(PlatformText::WriteError);
}

}  // namespace

void SafeSaveToFile(const std::string& FileName, const std::function<void(TStream&)>& Write) {
  const std::string target = FollowLinks(FileName);
  struct stat old{};
  const bool exists = ::lstat(target.c_str(), &old) == 0;
  const bool missing = !exists && errno == ENOENT;
  if (exists && (S_ISDIR(old.st_mode) || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
    throw EFCreateError(FormatMessage(PlatformText::FCreateError, FileName));

  // A rename keeps the file what it was only for a plain file of one link,
  // or none yet; everything else, and a file whose owner, group, mode or
  // attributes the new one cannot take, is rewritten in place.
  if (missing || (exists && S_ISREG(old.st_mode) && old.st_nlink == 1)) {
    std::string temp;
    const int fd = MakeReplacement(target, exists ? &old : nullptr, temp);
    if (fd >= 0 && WriteAndRename(fd, temp, target, Write)) return;
  }
  WriteInPlace(FileName, target, !missing, Write);
}

// ---------------------------------------------------------------- TStringList

void TStringList::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TStringList*>(Source)) {
    items_ = other->items_;
    return;
  }
  TPersistent::Assign(Source);
}

void TStringList::IndexError(int Index) const {
  throw EStringListError(FormatMessage(PlatformText::ListIndexError, IntToStr(Index)));
}

const std::string& TStringList::Strings(int Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  return items_[static_cast<size_t>(Index)];
}

int TStringList::Add(const std::string& S) {
  items_.push_back(S);
  return Count() - 1;
}

void TStringList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  items_.erase(items_.begin() + Index);
}

int TStringList::IndexOf(const std::string& S) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i], S)) return static_cast<int>(i);
  return -1;
}

void TStringList::SetText(const std::string& Text) {
  std::vector<std::string> lines;
  size_t end = Text.find('\0');
  if (end == std::string::npos) end = Text.size();
  size_t start = 0, i = 0;
  while (i < end) {
    char c = Text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(Text, start, i - start);
      ++i;
      if (c == '\r' && i < end && Text[i] == '\n') ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < end) lines.emplace_back(Text, start, end - start);
  items_ = std::move(lines);
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& s : items_) {
    out += s;
    out += "\r\n";
  }
  return out;
}

void TStringList::LoadFromStream(TStream& Stream) {
  int64_t size = Stream.Size() - Stream.Position();
  std::string text(static_cast<size_t>(std::max<int64_t>(0, size)), '\0');
  Stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  SetText(text);
}

void TStringList::LoadFromFile(const std::string& FileName) {
  ReadFromFile(FileName, [this](TStream& s) { LoadFromStream(s); });
}

void TStringList::SaveToStream(TStream& Stream) const {
  std::string text = Text();
  Stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStringList::SaveToFile(const std::string& FileName) const {
  SafeSaveToFile(FileName, [this](TStream& s) { SaveToStream(s); });
}
