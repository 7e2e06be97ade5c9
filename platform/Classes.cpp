/*
 * Implements the platform's object, stream and string-list classes over POSIX calls. ReadBuffer
 * and WriteBuffer turn the partial counts that a subclass's Read and Write return into
 * all-or-nothing exceptions. THandleStream moves bytes through a descriptor, and TFileStream opens
 * and owns one. ReadFromFile decides whether a file is read directly or first gathered into a
 * TMemoryStream. The load methods of TMemoryStream and TStringList go through ReadFromFile, and
 * their saves go through SafeSaveToFile.
 */
#include "Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "ZeroedBlock.h"

// ---------------------------------------------------------------- TPersistent

void TPersistent::Assign(TPersistent* Source) {
  // A real source decides: it copies itself through an override of AssignTo, or the base AssignTo
  // raises the error naming it and this class.
  if (Source) {
    Source->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const {
  // The first name is the object copied from and the second the destination; a null source, as
  // Assign passes for a null argument, prints as nil.
  throw EConvertError(FormatMessage(PlatformText::AssignError, Source ? Source->ClassName() : "nil", ClassName()));
}

// -------------------------------------------------------------------- TStream

int64_t TStream::Size() {
  // Remembers the position, asks for the end offset, then restores the position, so measuring a
  // stream does not move it.
  int64_t here = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(here, soBeginning);
  return end;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  // A negative count always fails and a zero count never calls Read; any short read, such as
  // reaching the end of the data, becomes EReadError.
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
    // Each call asks for at most 2^30 bytes so the size conversions stay in range. An interrupted
    // call is retried. End of file, an error or a non-blocking descriptor with nothing ready stops
    // the loop with what was gathered so far.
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
    // Same loop as Read: the count is short only when write fails or writes nothing.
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
  // Any lseek failure, as on a pipe, becomes -1.
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t NewSize) {
  if (::ftruncate(handle_, static_cast<off_t>(NewSize)) != 0) throw EWriteError(PlatformText::WriteError);
}

// ---------------------------------------------------------------- TFileStream

namespace {

// fmCreate is tested first because all its low bits are set; otherwise the low two bits choose
// access, so fmOpenRead | fmShareDenyWrite (0x20) still counts as a read.
bool IsReadMode(uint32_t Mode) { return Mode != fmCreate && (Mode & 3) == fmOpenRead; }

// A read never waits at the open: a pipe no program writes would hold it for
// ever, a terminal or serial line until its carrier comes.
int OpenFile(const std::string& FileName, uint32_t Mode) {
  // Create always opens for both reading and writing and empties an existing file; the mode 0666
  // is narrowed by the process umask.
  if (Mode == fmCreate) return ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int access = (Mode & 3) == fmOpenWrite ? O_WRONLY : (Mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  // Sharing flags such as fmShareDenyWrite play no part; only the low two bits choose the access.
  return ::open(FileName.c_str(), access | O_CLOEXEC | (IsReadMode(Mode) ? O_NONBLOCK : 0));
}

int OpenChecked(const std::string& FileName, uint32_t Mode) {
  int fd = OpenFile(FileName, Mode);
  if (fd >= 0) {
    struct stat st{};
    // When fstat fails the descriptor is kept as it was opened, non-blocking for a read.
    const bool known = ::fstat(fd, &st) == 0;
    // A regular file reads as it always does; only pipes and devices keep
    // ending a read where they have nothing more at once.
    if (known && S_ISDIR(st.st_mode)) {
      ::close(fd);
      // Opening a directory read-only succeeds, so it is closed here and then reported as a failed
      // open or create.
      fd = -1;
    } else if (known && S_ISREG(st.st_mode) && IsReadMode(Mode)) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
  }
  if (fd < 0) {
    // The exception class follows the mode, not the errno.
    if (Mode == fmCreate) throw EFCreateError(FormatMessage(PlatformText::FCreateError, FileName));
    throw EFOpenError(FormatMessage(PlatformText::FOpenError, FileName));
  }
  return fd;
}

}  // namespace

// OpenChecked runs before the base class is built, so a failed open throws with no descriptor left
// to close.
TFileStream::TFileStream(const std::string& FileName, uint32_t Mode)
    : THandleStream(OpenChecked(FileName, Mode)), fileName_(FileName) {}

TFileStream::~TFileStream() {
  // The stream owns the descriptor it opened and closes it here.
  if (handle_ >= 0) ::close(handle_);
}

namespace {

// Sixteen times what a user's pipe can hold (1 MiB at most), and far more
// than a colour list or an image handed over through one: a device that
// gives this much at once never ends.
constexpr int64_t kMostReadAtOnce = int64_t{16} << 20;

// What a pipe, a device or a file that tells no size gives at once: up to
// its end, or up to where it has no more yet.
void GatherWhatIsThere(int Handle, TMemoryStream& Bytes) {
  // Reads in 64 KiB pieces until the end of the data, or until a non-blocking descriptor reports
  // nothing ready.
  std::vector<uint8_t> piece(size_t{1} << 16);
  for (;;) {
    const ssize_t n = ::read(Handle, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) break;
    // A real error, or a total that would pass kMostReadAtOnce (16 MiB), fails the whole read; the
    // check comes before the piece is appended.
    if (n < 0 || Bytes.Size() + n > kMostReadAtOnce) throw EReadError(PlatformText::ReadError);
    Bytes.WriteBuffer(piece.data(), n);
  }
  // Rewound so the caller reads from the first gathered byte.
  Bytes.SetPosition(0);
}

}  // namespace

void ReadFromFile(const std::string& FileName, const std::function<void(TStream&)>& Read) {
  TMemoryStream gathered;
  {
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    struct stat st{};
    // Files of /proc and the like say they hold nothing yet give their bytes:
    // they are read to their end. A file that is really empty costs one read.
    if (::fstat(file.Handle(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      // Read runs while the file is open; leaving the scope closes it, also when Read throws.
      Read(file);
      return;
    }
    // The inner scope closes the file before Read is given the gathered bytes.
    GatherWhatIsThere(file.Handle(), gathered);
  }
  Read(gathered);
}

// -------------------------------------------------------------- TMemoryStream

TMemoryStream::~TMemoryStream() { FreeZeroed(data_); }

bool TMemoryStream::Reserve(int64_t Size) {
  if (Size <= capacity_) return true;
  // Doubling keeps a stream written in small pieces to a few resizes.
  const int64_t capacity = std::max({Size, capacity_ * 2, int64_t{4096}});
  // On refusal, data_ and capacity_ stay as they were. Example: a capacity of 4096 and a Size of
  // 5000 grow to 8192.
  uint8_t* grown = ResizeZeroed(data_, capacity);
  if (!grown) return false;
  data_ = grown;
  capacity_ = capacity;
  return true;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  int64_t avail = size_ - position_;
  // avail is negative after a Seek past the end; the clamp then reads nothing and leaves position_
  // where it is.
  int64_t n = std::max<int64_t>(0, std::min(avail, Count));
  if (n > 0) std::memcpy(Buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  // A non-positive count, or one whose end offset would overflow, writes nothing, so WriteBuffer
  // raises EWriteError.
  if (Count <= 0 || Count > INT64_MAX - position_) return 0;
  int64_t end = position_ + Count;
  if (!Reserve(end)) return 0;
  // After a seek past size_, the skipped bytes become part of the stream; they come from the tail
  // that SetSize zeroes.
  std::memcpy(data_ + position_, Buffer, static_cast<size_t>(Count));
  // Overwriting the middle of the stream keeps the longer size_.
  size_ = std::max(size_, end);
  position_ = end;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? position_ : size_;
  // Clamped at 0 but not at size_: a later Write extends the stream from there.
  position_ = std::max<int64_t>(0, base + Offset);
  return position_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  NewSize = std::max<int64_t>(0, NewSize);
  if (!Reserve(NewSize)) throw std::bad_alloc();
  // Dropped bytes are zeroed so that growing again shows zeros, not old data.
  if (NewSize < size_) std::memset(data_ + NewSize, 0, static_cast<size_t>(size_ - NewSize));
  size_ = NewSize;
  position_ = std::min(position_, size_);
}

void TMemoryStream::Clear() {
  FreeZeroed(data_);
  data_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
  // The whole source is copied from its start, whatever its position; a short read raises
  // EReadError after size_ is already n.
  Stream.SetPosition(0);
  int64_t n = Stream.Size();
  SetSize(n);
  Stream.ReadBuffer(data_, n);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  ReadFromFile(FileName, [this](TStream& s) { LoadFromStream(s); });
}

// Writes every byte from the start, regardless of position_.
void TMemoryStream::SaveToStream(TStream& Stream) { Stream.WriteBuffer(data_, size_); }

void TMemoryStream::SaveToFile(const std::string& FileName) {
  SafeSaveToFile(FileName, [this](TStream& s) { SaveToStream(s); });
}

// ---------------------------------------------------------------- TStringList

void TStringList::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TStringList*>(Source)) {
    // Another list's entries are copied; any other source, nullptr included, falls to
    // TPersistent::Assign and its error.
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
  // The first match in order wins, letter case ignored by SameText; -1 when none matches.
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
      // A CR LF pair counts as one break. Example: "a\r\nb\n\nc" yields a, b, an empty entry and
      // c.
      if (c == '\r' && i < end && Text[i] == '\n') ++i;
      start = i;
    } else {
      ++i;
    }
  }
  // Text after the last break becomes an entry; a break at the very end leaves start equal to end
  // and adds none.
  if (start < end) lines.emplace_back(Text, start, end - start);
  items_ = std::move(lines);
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& s : items_) {
    out += s;
    // An empty list gives an empty text.
    out += "\r\n";
  }
  return out;
}

void TStringList::LoadFromStream(TStream& Stream) {
  // Only the bytes from the current position to the end are read.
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
