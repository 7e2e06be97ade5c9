/*
 * Formats the platform's messages, parses 32-bit integers, quotes text for those messages, and
 * offers small file-name and case helpers. QuoteForMessage decides once whether the whole text is
 * well-formed UTF-8. If it is, it copies whole sequences measured by Utf8Length; otherwise it
 * converts one character at a time through a Cp932Reader, which owns an iconv descriptor for that
 * call only. StrToInt wraps TryStrToInt and, on failure, quotes the rejected text into the
 * InvalidInteger message through FormatMessage, which hands its arguments to Fill.
 */
#include "SysUtils.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

namespace {

// Each "%s" or "%d" takes the next argument in order, and once the arguments run out the
// placeholder is copied as it stands: "%s / %d" with the single argument "7" gives "7 / %d". "%%"
// has no special meaning.
std::string Fill(const char* pattern, const std::vector<const std::string*>& args) {
  std::string out;
  size_t next = 0;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next < args.size()) {
      out += *args[next++];
      // Skips the letter after '%'; the loop's own increment then moves past it.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Answers -1 for anything that is not a hexadecimal digit, which TryStrToInt takes as a rejection
// of the whole text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes of the well-formed UTF-8 sequence at Text[At], or 0 where there is none.
size_t Utf8Length(const std::string& Text, size_t At) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(Text[At + k]); };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range: no overlong forms, surrogates or values past U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // For example, E0 followed by 9F would be an overlong form, and ED followed by A0 would start
    // a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length check comes before any continuation byte is read, so a sequence cut off at the end
  // answers 0 instead of reading past the text: "\xE2\x82" at the end has At + 3 > size.
  if (At + length > Text.size() || byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if ((byte(k) & 0xC0) != 0x80) return 0;
  return length;
}

// Empty text counts as UTF-8, while a single bad byte such as 0xC0 makes Utf8Length answer 0 and
// the whole text fail.
bool IsUtf8(const std::string& Text) {
  for (size_t i = 0; i < Text.size();) {
    if (static_cast<unsigned char>(Text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = Utf8Length(Text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// One character of code page 932 text (one byte, or a lead and a trail byte)
// as UTF-8; a byte that starts none is shown as U+FFFD. Where the system has
// no converter for it, ASCII still reads as itself and every other character
// is one U+FFFD.
class Cp932Reader {
 public:
  // iconv_open answers (iconv_t)-1 when it cannot convert, and that value is what marks "no
  // converter" for Next and the destructor.
  Cp932Reader() : cd_(iconv_open("UTF-8", "CP932")) {}
  ~Cp932Reader() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Cp932Reader(const Cp932Reader&) = delete;
  Cp932Reader& operator=(const Cp932Reader&) = delete;

  // Appends the character at Text[At] to Out; answers the bytes it took.
  size_t Next(const std::string& Text, size_t At, std::string& Out) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return Unconverted(Text, At, Out);
    for (size_t length = 1; length <= 2 && At + length <= Text.size(); ++length) {
      // Tries the lead byte alone first, then the lead together with the following byte.
      char in[2] = {Text[At], length == 2 ? Text[At + 1] : '\0'};
      // Eight bytes are more than one UTF-8 character can need.
      char out[8];
      char* inPtr = in;
      char* outPtr = out;
      size_t inLeft = length, outLeft = sizeof out;
      // Resets the shift state, so that a failed earlier attempt leaves nothing behind for this
      // one.
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
        Out.append(out, static_cast<size_t>(outPtr - out));
        return length;
      }
      if (errno != EINVAL) break;  // not a lead byte waiting for its trail
    }
    // Only one byte is taken, so a bad lead byte does not swallow a valid character that follows
    // it.
    Out += "\uFFFD";
    return 1;
  }

 private:
  // A trail byte may lie in the ASCII range; it belongs to its lead, not to the text.
  static size_t Unconverted(const std::string& Text, size_t At, std::string& Out) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(Text[At + k]); };
    if (byte(0) < 0x80) {
      Out += Text[At];
      return 1;
    }
    Out += "\uFFFD";
    // These are the code page's lead-byte ranges; for example 0x88 0x41 counts as one pair and
    // gives a single U+FFFD.
    const bool lead = (byte(0) >= 0x81 && byte(0) <= 0x9F) || (byte(0) >= 0xE0 && byte(0) <= 0xFC);
    const bool trail = At + 1 < Text.size() && byte(1) >= 0x40 && byte(1) <= 0xFC && byte(1) != 0x7F;
    return lead && trail ? 2 : 1;
  }

  iconv_t cd_;
};

}  // namespace

// Counts characters, not bytes, and stops after at most QuotedChars of them.
std::string QuoteForMessage(const std::string& Text) {
  const bool utf8 = IsUtf8(Text);
  std::optional<Cp932Reader> cp932;
  if (!utf8) cp932.emplace();
  std::string out;
  size_t at = 0;
  // In the UTF-8 branch Utf8Length never answers 0, because IsUtf8 has already accepted the whole
  // text, so at always advances.
  for (int chars = 0; chars < QuotedChars && at < Text.size(); ++chars) {
    if (utf8) {
      const size_t n = Utf8Length(Text, at);
      out.append(Text, at, n);
      at += n;
    } else {
      at += cp932->Next(Text, at, out);
    }
  }
  // Added only when bytes remain: 70 ASCII characters give the first 64 followed by "…".
  if (at < Text.size()) out += "…";
  return out;
}

std::string FormatMessage(const char* pattern, const std::string& a) { return Fill(pattern, {&a}); }

std::string FormatMessage(const char* pattern, const std::string& a, const std::string& b) {
  return Fill(pattern, {&a, &b});
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

// Only leading blanks and tabs are skipped; a trailing blank fails because every remaining
// character must be a digit.
bool TryStrToInt(const std::string& text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with nothing after it, such as "-", "$" or "0x", is rejected.
  if (i >= text.size()) return false;
  // Hexadecimal texts are 32-bit patterns ("$FFFFFFFF" is -1); decimal ones
  // must fit a signed 32-bit integer.
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = hex ? HexDigit(text[i]) : (std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Checking after each digit keeps the magnitude far from uint64 overflow; the decimal limit of
    // 0x80000000 lets "-2147483648" pass.
    if (magnitude > (hex ? 0xFFFFFFFFull : 0x80000000ull)) return false;
  }
  if (hex) {
    uint32_t bits = static_cast<uint32_t>(magnitude);
    // A negative hex text is negated as a 32-bit pattern, so "-$1" becomes 0xFFFFFFFF, which is
    // -1.
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  // "2147483648" without a sign fails here, although its negative form is accepted.
  if (!negative && magnitude > static_cast<uint64_t>(INT32_MAX)) return false;
  // Negating in 64 bits lets a magnitude of 2147483648 become INT32_MIN without overflowing int32.
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

int32_t StrToInt(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) throw EConvertError(FormatMessage(PlatformText::InvalidInteger, QuoteForMessage(text)));
  return value;
}

// Only '/' separates, so "/a/b.txt" gives "/a/".
std::string ExtractFilePath(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& fileName) {
  // Looks only at the name part, so a dot in a folder is ignored: "/a.d/b" gives "", and
  // "x.tar.gz" gives ".gz".
  std::string name = ExtractFileName(fileName);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool FileExists(const std::string& fileName) {
  struct stat st{};
  // An empty name is refused before stat is called.
  return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink writes no terminating null and truncates silently, so a result that fills the whole
    // buffer may be cut off; the buffer is then doubled and the call retried.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

// Only ASCII a–z are folded; bytes of 0x80 and above must match exactly.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}
