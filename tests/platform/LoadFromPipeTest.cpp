// Loads from a pipe or a device where a file is expected. Each ends at once,
// with what the pipe or device gave at once or with the platform's error,
// and each runs in a child with a time and a memory limit, so that a load
// that waits or gathers without end fails the test instead of holding it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "Classes.h"
#include "Graphics.h"
#include "NamedPipe.h"
#include "PixelFormats.h"
#include "TempDir.h"

namespace {

std::string Entries(const TStringList& List) {
  std::string text = "[";
  for (int i = 0; i < List.Count(); ++i) text += (i ? "|" : "") + List.Strings(i);
  return text + "]";
}

// Each load starts from something of its own, so an outcome shows whether a
// failed load left it as it was.
std::string LoadList(const std::string& Path) {
  TStringList list;
  list.Add("kept");
  try {
    list.LoadFromFile(Path);
  } catch (const Exception& e) {
    return e.Message() + " " + Entries(list);
  }
  return Entries(list);
}

std::string Describe(const TBitmap& Bmp) {
  return IntToStr(Bmp.Width()) + "x" + IntToStr(Bmp.Height()) + " " + ColorToString(Bmp.PixelColor(0, 0));
}

std::string LoadBmp(const std::string& Path) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(3, 2);
  bmp.Canvas()->SetPixels(0, 0, clBlue);
  try {
    bmp.LoadFromFile(Path);
  } catch (const Exception& e) {
    return e.Message() + " " + Describe(bmp);
  }
  return Describe(bmp);
}

// The grid's read of moto.bmp: the format and palette only, the bitmap left empty.
std::string LoadBmpFormat(const std::string& Path) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf1bit);
  bmp.SetSize(3, 2);
  const auto describe = [&] {
    const std::string format = "pf" + IntToStr(pixfmt::StorageBits(bmp.PixelFormat()));
    return format + " " + IntToStr(bmp.Width()) + "x" + IntToStr(bmp.Height());
  };
  try {
    bmp.LoadFormatFromFile(Path);
  } catch (const Exception& e) {
    return e.Message() + " " + describe();
  }
  return describe();
}

std::string LoadBytes(const std::string& Path) {
  TMemoryStream bytes;
  bytes.WriteBuffer("kept", 4);
  try {
    bytes.LoadFromFile(Path);
  } catch (const Exception& e) {
    return e.Message();
  }
  return std::string(reinterpret_cast<const char*>(bytes.Memory()), static_cast<size_t>(bytes.Size()));
}

// A BMP of 2 x 2 pixels, red at the top left.
std::string SmallBmp(TPixelFormat Format = pf24bit) {
  TBitmap bmp;
  bmp.SetPixelFormat(Format);
  bmp.SetSize(2, 2);
  bmp.Canvas()->SetPixels(0, 0, clRed);
  TMemoryStream out;
  bmp.SaveToStream(out);
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

}  // namespace

TEST(LoadFromPipe, EndsAtOnceWithWhatIsThereOrThePlatformsError) {
  const std::string bmp = SmallBmp();
  const std::string invalid = PlatformText::InvalidBitmap;
  const std::string readError = PlatformText::ReadError;
  const NotAFile silentPipe = NotAFile::SilentPipe();
  const NotAFile endless = NotAFile::LinkTo("/dev/zero");
  struct Row {
    const char* name;
    std::function<std::string(const std::string&)> load;
    NotAFile source;
    std::string outcome;
  };
  const Row rows[] = {
      {"a list from a pipe no program writes is empty", LoadList, silentPipe, "[]"},
      {"a list ends where the writer stopped, in mid-line", LoadList, NotAFile::PipeHolding("clRed\r\nclBl"),
       "[clRed|clBl]"},
      {"a list from a device that is empty at once", LoadList, NotAFile::LinkTo("/dev/null"), "[]"},
      {"a list from a device that never ends", LoadList, endless, readError + " [kept]"},
      {"a BMP from a pipe no program writes", LoadBmp, silentPipe, invalid + " 3x2 clBlue"},
      {"a BMP whose writer stopped in its header", LoadBmp, NotAFile::PipeHolding(bmp.substr(0, 20)),
       invalid + " 3x2 clBlue"},
      {"a BMP whose writer stopped in its pixels", LoadBmp, NotAFile::PipeHolding(bmp.substr(0, bmp.size() - 4)),
       invalid + " 3x2 clBlue"},
      {"a whole BMP loads though the pipe stays open", LoadBmp, NotAFile::PipeHolding(bmp), "2x2 clRed"},
      {"a BMP from a device that never ends", LoadBmp, endless, readError + " 3x2 clBlue"},
      {"a BMP's format from a pipe whose writer keeps it open", LoadBmpFormat, NotAFile::PipeHolding(SmallBmp(pf8bit)),
       "pf8 0x0"},
      {"a BMP's format from a pipe no program writes", LoadBmpFormat, silentPipe, invalid + " pf1 3x2"},
      {"a BMP's format from a device that never ends", LoadBmpFormat, endless, readError + " pf1 3x2"},
      {"bytes from a pipe whose writer keeps it open", LoadBytes, NotAFile::PipeHolding("some bytes"), "some bytes"},
      {"bytes from a pipe no program writes", LoadBytes, silentPipe, ""},
      {"bytes from a device that never ends", LoadBytes, endless, readError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.file("loaded");
    EXPECT_EQ(LoadInChild(path, row.source, [&] { return row.load(path); }), row.outcome)
        << "nothing: the load waited, or took more memory than it may";
  }
}

// A stream read straight from a pipe ends where the writer has written no
// more, as a regular file ends at its end.
TEST(LoadFromPipe, AFileStreamReadsWhatThePipeHoldsAndEnds) {
  TempDir dir;
  const std::string path = dir.file("pipe");
  EXPECT_EQ(LoadInChild(path, NotAFile::PipeHolding("0123456789"),
                        [&] {
                          TFileStream f(path, fmOpenRead | fmShareDenyWrite);
                          std::string got(64, '\0');
                          got.resize(static_cast<size_t>(f.Read(got.data(), static_cast<int64_t>(got.size()))));
                          char more = 0;
                          return got + " then " + std::to_string(f.Read(&more, 1));
                        }),
            "0123456789 then 0")
      << "nothing: the read waited";
}

// Reading without waiting is for pipes and devices: a regular file's handle
// keeps the ordinary blocking mode for whatever takes it over.
TEST(LoadFromPipe, ARegularFilesHandleKeepsTheOrdinaryMode) {
  TempDir dir;
  const std::string path = dir.file("data.bin");
  TempDir::Write(path, "bytes");
  for (const uint32_t mode : {uint32_t{fmOpenRead | fmShareDenyWrite}, uint32_t{fmOpenReadWrite}}) {
    SCOPED_TRACE(mode);
    TFileStream f(path, mode);
    EXPECT_EQ(::fcntl(f.Handle(), F_GETFL) & O_NONBLOCK, 0);
  }
}

// The limit on what a pipe or device may give is no limit on files: a
// regular file past it loads whole, read where it lies.
TEST(LoadFromPipe, ARegularFilePastWhatAPipeMayGiveLoadsWhole) {
  TempDir dir;
  const std::string path = dir.file("big.bin");
  std::string bytes((size_t{16} << 20) + 1, 'b');
  bytes.back() = 'e';
  TempDir::Write(path, bytes);
  TMemoryStream loaded;
  loaded.LoadFromFile(path);
  ASSERT_EQ(loaded.Size(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(loaded.Memory()[bytes.size() - 1], uint8_t{'e'});
}

namespace {

// Runs Load on Path in a child with a time limit and room for 1 GiB more, as
// LoadInChild does for what takes a file's place.
std::optional<std::string> LoadFileInChild(const std::string& Path,
                                           const std::function<std::string(const std::string&)>& Load) {
  const ChildOutcome out = RunInChildWithin(10, [&] { return Load(Path); }, int64_t{1} << 30);
  if (!out.finished) return std::nullopt;
  return out.report;
}

}  // namespace

// Files of /proc say they hold nothing, yet give their bytes: every load reads
// one to its end, as it reads a pipe, and one that gives more than a pipe may
// (the page map, 8 bytes for each page of the address space) is the read
// error. A file that is really empty still loads as empty.
TEST(LoadFromPipe, AFileThatTellsNoSizeIsReadToItsEnd) {
  TempDir dir;
  const std::string empty = dir.file("Hueroll.dat");
  TempDir::Write(empty, "");
  const std::string commandLine = TempDir::Read("/proc/self/cmdline");  // a forked child's is the same
  const std::string invalid = PlatformText::InvalidBitmap;
  const std::string readError = PlatformText::ReadError;
  const std::string status = "/proc/self/status", cmdline = "/proc/self/cmdline", pagemap = "/proc/self/pagemap";
  struct Row {
    const char* name;
    std::function<std::string(const std::string&)> load;
    std::string file;
    std::string outcome;
  };
  const Row rows[] = {
      {"a list of the status starts with its first line", [](const std::string& p) { return LoadList(p).substr(0, 6); },
       status, "[Name:"},
      {"a list of the command line ends at its first NUL", LoadList, cmdline,
       "[" + std::string(program_invocation_name) + "]"},
      {"a list of the page map", LoadList, pagemap, readError + " [kept]"},
      {"a list of a file really empty", LoadList, empty, "[]"},
      {"bytes of the command line, NULs and all", LoadBytes, cmdline, commandLine},
      {"bytes of the page map", LoadBytes, pagemap, readError},
      {"bytes of a file really empty", LoadBytes, empty, ""},
      {"a BMP of the status", LoadBmp, status, invalid + " 3x2 clBlue"},
      {"a BMP of the page map", LoadBmp, pagemap, readError + " 3x2 clBlue"},
      {"a BMP of a file really empty", LoadBmp, empty, invalid + " 3x2 clBlue"},
      {"a BMP's format of the status", LoadBmpFormat, status, invalid + " pf1 3x2"},
      {"a BMP's format of the page map", LoadBmpFormat, pagemap, readError + " pf1 3x2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LoadFileInChild(row.file, row.load), row.outcome)
        << "nothing: the load waited, or took more memory than it may";
  }
}

// A sysfs file says it holds a page yet gives a few bytes: each load, which
// takes a regular file's size at its word, ends short and is the read error,
// never the few bytes taken for the whole.
TEST(LoadFromPipe, AFileThatGivesLessThanItSaysIsTheReadError) {
  const std::string file = "/sys/kernel/address_bits";
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0 || st.st_size <= static_cast<off_t>(TempDir::Read(file).size()))
    GTEST_SKIP() << file << " is not there, or gives what it says";
  const std::string readError = PlatformText::ReadError;
  struct Row {
    const char* name;
    std::function<std::string(const std::string&)> load;
    std::string outcome;
  };
  const Row rows[] = {
      {"a list", LoadList, readError + " [kept]"},
      {"bytes", LoadBytes, readError},
      {"a BMP", LoadBmp, readError + " 3x2 clBlue"},
      {"a BMP's format", LoadBmpFormat, readError + " pf1 3x2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LoadFileInChild(file, row.load), row.outcome)
        << "nothing: the load waited, or took more memory than it may";
  }
}
