// The runtime library's exceptions and file-name helpers, as the programs and
// the codec call them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

#define TINTVALE_EXCEPTION(Name, Base) \
  class Name : public Base {           \
   public:                             \
    using Base::Base;                  \
  }

TINTVALE_EXCEPTION(EConvertError, Exception);
TINTVALE_EXCEPTION(EStreamError, Exception);
TINTVALE_EXCEPTION(EFOpenError, EStreamError);
TINTVALE_EXCEPTION(EFCreateError, EStreamError);
TINTVALE_EXCEPTION(EReadError, EStreamError);
TINTVALE_EXCEPTION(EWriteError, EStreamError);
TINTVALE_EXCEPTION(EStringListError, Exception);
TINTVALE_EXCEPTION(EOutOfResources, Exception);
TINTVALE_EXCEPTION(EInvalidGraphic, Exception);
TINTVALE_EXCEPTION(EInvalidOperation, Exception);

// The platform's own messages, with %s for the file name or text and %d for
// an index. Tests compare against these, so they live in one place.
namespace PlatformText {
inline constexpr const char* FOpenError = "ファイル %s は開けません";
inline constexpr const char* FCreateError = "ファイル %s を作成できません";
inline constexpr const char* WriteError = "ストリームへの書き込みエラー";
inline constexpr const char* ReadError = "ストリームからの読み込みエラー";
inline constexpr const char* ListIndexError = "リストのインデックスが範囲を超えています (%d)";
inline constexpr const char* InvalidInteger = "'%s' は整数ではありません";
inline constexpr const char* InvalidBitmap = "ビットマップイメージが不正です";
inline constexpr const char* OutOfResources = "システム リソースが不足しています";
inline constexpr const char* AssignError = "%s を %s に代入することはできません";
}  // namespace PlatformText

// Fills each %s or %d of a platform message, in order, with the next argument.
std::string FormatMessage(const char* pattern, const std::string& a);
std::string FormatMessage(const char* pattern, const std::string& a, const std::string& b);

std::string IntToStr(int64_t value);
// Decimal, or hexadecimal after "$" or "0x"; optional sign and leading
// blanks; the whole text must be used. Raises EConvertError otherwise,
// quoting the text as QuoteForMessage gives it.
int32_t StrToInt(const std::string& text);
bool TryStrToInt(const std::string& text, int32_t& value);

// Text as a message box can show it: at most QuotedChars characters, and
// "…" after them when there are more, so that a huge bad line costs no more
// to show than a short one. Text that is not UTF-8 is read as code page 932,
// in which lists of the original platform were written; where the system
// cannot convert it, its ASCII still shows and each other character is "�".
inline constexpr int QuotedChars = 64;
std::string QuoteForMessage(const std::string& Text);

// Up to and including the last path separator; empty when there is none.
std::string ExtractFilePath(const std::string& fileName);
// From the last dot of the file name on, dot included; empty when the name has none.
std::string ExtractFileExt(const std::string& fileName);
std::string ExtractFileName(const std::string& fileName);
// True only for an existing file that is not a directory.
bool FileExists(const std::string& fileName);

// Full path of the running program (/proc/self/exe).
std::string ExecutablePath();

// ASCII letter case folded, as the colour texts and list lookups need it.
bool SameText(const std::string& a, const std::string& b);
