// What the GUI tests share: the offscreen Qt application, scripted dialogs
// that record every box, and small helpers for events and files.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "Graphics.h"

struct ShownMessage {
  TMsgKind Kind;
  std::string Caption;
  std::string Text;
};

// Answers file and colour dialogs from queues and records message boxes and
// beeps; a dialog nobody scripted fails the test and is cancelled. The
// program's remembered dialog folder starts empty and is forgotten after.
class ScriptedDialogs {
 public:
  ScriptedDialogs() {
    LastDialogFolder.clear();
    DialogSeam.FileDialog = [this](const TFileDialogRequest& request) -> std::optional<TFileDialogChoice> {
      Requests.push_back(request);
      std::optional<FileAnswer> answer = Next(fileAnswers_, "file");
      if (!answer || !answer->Name) return std::nullopt;
      return TFileDialogChoice{*answer->Name, answer->FilterIndex ? answer->FilterIndex : request.FilterIndex};
    };
    DialogSeam.ColorDialog = [this](TColor initial) {
      ColourRequests.push_back(initial);
      return Next(colourAnswers_, "colour");
    };
    DialogSeam.MessageBox = [this](TMsgKind kind, const std::string& caption, const std::string& text) {
      Messages.push_back({kind, caption, text});
    };
    DialogSeam.Beep = [this] { ++Beeps; };
  }
  ~ScriptedDialogs() {
    DialogSeam = TDialogSeam{};
    LastDialogFolder.clear();
  }
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  // The name the user confirms next, or nothing for a cancel; with a
  // FilterIndex, the user picked that filter entry first (else it stays).
  void Answer(std::optional<std::string> FileName, int FilterIndex = 0) {
    fileAnswers_.push_back(FileAnswer{std::move(FileName), FilterIndex});
  }
  // The colour the user picks in the next colour dialog, or nothing for a cancel.
  void AnswerColour(std::optional<TColor> Colour) { colourAnswers_.push_back(Colour); }
  bool AllAnswered() const { return fileAnswers_.empty() && colourAnswers_.empty(); }

  std::vector<TFileDialogRequest> Requests;
  std::vector<TColor> ColourRequests;  // the colour each colour dialog opened on
  std::vector<ShownMessage> Messages;
  int Beeps = 0;

 private:
  template <class T>
  static std::optional<T> Next(std::deque<std::optional<T>>& Answers, const char* Dialog) {
    if (Answers.empty()) {
      ADD_FAILURE() << "a " << Dialog << " dialog opened that the test did not script";
      return std::nullopt;
    }
    std::optional<T> answer = std::move(Answers.front());
    Answers.pop_front();
    return answer;
  }

  struct FileAnswer {
    std::optional<std::string> Name;
    int FilterIndex;
  };
  std::deque<std::optional<FileAnswer>> fileAnswers_;
  std::deque<std::optional<TColor>> colourAnswers_;
};

// Processes events until Done answers true or the time runs out.
inline bool WaitFor(const std::function<bool()>& Done, int Milliseconds = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!Done()) {
    if (timer.elapsed() > Milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return true;
}

// A 24-bit bitmap filled by Pixel(x, y) -> colour.
inline void FillBitmap(TBitmap& Bitmap, int Width, int Height, const std::function<TColor(int, int)>& Pixel) {
  Bitmap.SetPixelFormat(pf24bit);
  Bitmap.SetSize(Width, Height);
  for (int y = 0; y < Height; ++y) {
    uint8_t* row = Bitmap.ScanLine(y);
    for (int x = 0; x < Width; ++x) {
      TColor c = Pixel(x, y);
      row[3 * x] = GetBValue(c);
      row[3 * x + 1] = GetGValue(c);
      row[3 * x + 2] = GetRValue(c);
    }
  }
}

// Reads a bottom-up 24-bit Windows bitmap file on its own, without the
// platform's reader: the oracle for what a save wrote.
struct PlainBmp {
  int Width = 0;
  int Height = 0;
  std::vector<TColor> Pixels;  // row 0 at the top
  TColor At(int X, int Y) const { return Pixels[static_cast<std::size_t>(Y) * Width + X]; }
};
inline std::optional<PlainBmp> ReadPlainBmp(const std::string& Bytes) {
  auto u32 = [&](std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(Bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(Bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(Bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(Bytes[at + 3])) << 24;
  };
  if (Bytes.size() < 54 || Bytes[0] != 'B' || Bytes[1] != 'M') return std::nullopt;
  PlainBmp bmp;
  const uint32_t offset = u32(10);
  bmp.Width = static_cast<int32_t>(u32(18));
  const int32_t height = static_cast<int32_t>(u32(22));
  const int bits = static_cast<uint8_t>(Bytes[28]) | static_cast<uint8_t>(Bytes[29]) << 8;
  if (bits != 24 || bmp.Width <= 0 || height <= 0) return std::nullopt;
  bmp.Height = height;
  const std::size_t stride = (static_cast<std::size_t>(bmp.Width) * 3 + 3) / 4 * 4;
  if (Bytes.size() < offset + stride * bmp.Height) return std::nullopt;
  bmp.Pixels.resize(static_cast<std::size_t>(bmp.Width) * bmp.Height);
  for (int y = 0; y < bmp.Height; ++y) {
    const char* row = Bytes.data() + offset + stride * (bmp.Height - 1 - y);
    for (int x = 0; x < bmp.Width; ++x)
      bmp.Pixels[static_cast<std::size_t>(y) * bmp.Width + x] =
          RGB(static_cast<uint8_t>(row[3 * x + 2]), static_cast<uint8_t>(row[3 * x + 1]),
              static_cast<uint8_t>(row[3 * x]));
  }
  return bmp;
}
