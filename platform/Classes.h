// Objects, streams and string lists, as the programs and the codec call them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SysUtils.h"

class TObject {
 public:
  virtual ~TObject() = default;
  virtual const char* ClassName() const { return "TObject"; }
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Assign copies what the destination understands of the source; otherwise the
// source is asked to assign itself (AssignTo), and failing that the
// assignment error names both classes ("nil" for no source).
class TPersistent : public TObject {
 public:
  const char* ClassName() const override { return "TPersistent"; }
  virtual void Assign(TPersistent* Source);
  virtual void AssignTo(TPersistent* Dest);

 protected:
  [[noreturn]] void AssignError(const TPersistent* Source) const;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  const char* ClassName() const override { return "TStream"; }
  // Moves up to Count bytes; answers how many moved.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize) = 0;

  // Exactly Count bytes, or EReadError / EWriteError.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
};

enum : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyWrite = 0x0020,
  fmCreate = 0xFFFF,
};

class THandleStream : public TStream {
 public:
  explicit THandleStream(int Handle) : handle_(Handle) {}
  const char* ClassName() const override { return "THandleStream"; }
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int Handle() const { return handle_; }

 protected:
  int handle_;
};

// Opening failures raise EFOpenError, creation failures EFCreateError, each
// with the full file name. fmCreate truncates in place; saves that must not
// lose the old file go through SafeSaveToFile instead. A read opens without
// waiting; on a pipe or device it then ends where nothing more is there at
// once, as it does at the end of a regular file.
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& FileName, uint32_t Mode);
  ~TFileStream() override;
  const char* ClassName() const override { return "TFileStream"; }
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
};

// Loads through Read from the file FileName names, never waiting on it. A
// regular file is read as a file stream. A pipe, a device or a file that
// tells no size (as those of /proc) gives Read a memory stream of what it
// holds at once: a pipe no program writes is empty, one whose writer keeps
// it open ends where the writer has written no more, and one that gives more
// than any list or image (a device that never ends) raises EReadError. A
// file that cannot be opened raises EFOpenError.
void ReadFromFile(const std::string& FileName, const std::function<void(TStream&)>& Read);

// Its memory is one zeroed block (ZeroedBlock.h), grown by doubling: a large
// one moves by page tables, never by copying its bytes.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;
  const char* ClassName() const override { return "TMemoryStream"; }
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t NewSize) override;
  void Clear();
  uint8_t* Memory() { return data_; }
  const uint8_t* Memory() const { return data_; }
  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);
  void SaveToStream(TStream& Stream);
  void SaveToFile(const std::string& FileName);

 private:
  // Makes room for Size bytes; false when the system refuses.
  bool Reserve(int64_t Size);
  // Bytes from size_ to capacity_ are always zero, so growing needs no fill.
  uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t position_ = 0;
};

// Saves through Write to the file FileName names, links followed (a link to
// no file gets its file made and stays a link); SafeSave.h tells how. The
// bytes go to an unnamed file in the folder, which takes the old file's
// owner, group, mode and extended attributes (its ACL and security label
// too) and is renamed over it once every byte is written and flushed. Where
// a rename would change what the file is (another owner or group, more
// links, a folder we may not write or whose entries are fixed, attributes
// the new file cannot take, not a plain file, a mount over its name) the
// file itself is rewritten, once Write has made all its bytes and room for
// them is reserved. File capabilities and integrity hashes belong to the old
// bytes and are not carried over, as a write in place does not keep them
// either. An existing target that may not be written, or a file that cannot
// be made or opened, raises EFCreateError with the full name; no room (disk,
// inodes, quota, size limit) and a failed write EWriteError; errors of Write
// pass through. Each leaves the old file as it was and nothing beside it.
void SafeSaveToFile(const std::string& FileName, const std::function<void(TStream&)>& Write);

// Ordered list of strings, duplicates allowed, compared without letter case.
class TStringList : public TPersistent {
 public:
  const char* ClassName() const override { return "TStringList"; }
  void Assign(TPersistent* Source) override;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int Index) const;
  int Add(const std::string& S);
  void Delete(int Index);
  void Clear() { items_.clear(); }
  int IndexOf(const std::string& S) const;

  // Lines end at CR, LF or CR LF; a NUL ends the text; a break at the very
  // end adds no entry; nothing is trimmed.
  void SetText(const std::string& Text);
  // Every entry followed by CR LF.
  std::string Text() const;

  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);
  void SaveToStream(TStream& Stream) const;
  void SaveToFile(const std::string& FileName) const;

 private:
  [[noreturn]] void IndexError(int Index) const;
  std::vector<std::string> items_;
};
