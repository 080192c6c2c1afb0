// Run-time services: the exception kinds, the per-user configuration paths,
// the application name, small file-system helpers and the trace line.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// Base of every failure the program raises. The message is what the user sees.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  virtual const char* ClassName() const { return "Exception"; }

 private:
  std::string message_;
};

#define KESTREL_EXCEPTION_KIND(Name, Base)                   \
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

// The silent kind: the default error handling shows nothing for it.
KESTREL_EXCEPTION_KIND(EAbort, Exception);
// A list or collection addressed outside its items.
KESTREL_EXCEPTION_KIND(EListError, Exception);
// A value that cannot be converted into the type asked for.
KESTREL_EXCEPTION_KIND(EConvertError, Exception);

// An input/output failure, carrying the platform's message for it.
class EInOutError : public Exception {
 public:
  EInOutError(std::string message, int errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char* ClassName() const override { return "EInOutError"; }
  int ErrorCode;
};

// "List index (%d) out of bounds".
[[noreturn]] void RaiseListIndexError(std::int64_t index);

// The platform's message for a system error number: "File not found",
// "Access denied", "Disk Full", "Invalid file handle", or the system's own text.
std::string IoErrorMessage(int errnum);
// The message for an operation on a file that is not open.
inline constexpr std::string_view kFileNotOpen = "File not open";
// Raises EInOutError with IoErrorMessage(errnum).
[[noreturn]] void RaiseIoError(int errnum);

// The application name: the running executable's file name (symbolic links
// resolved), without directory and without the part from its last ".".
std::string ApplicationName();
// The same rule applied to a given executable path (exposed for tests).
std::string ApplicationNameFromPath(std::string_view exePath);

// The configuration base: $XDG_CONFIG_HOME when set and not empty, else $HOME
// followed by ".config/" (".config/" alone when HOME is empty or unset), with a
// "/" appended to each directory part that lacks one.
std::string ConfigurationBase();

// Creates one directory level (mode 0777 less the umask). Failure is reported
// only as the result.
bool CreateDir(const std::string& path);
// True when anything of that name exists: a file of any kind, or a directory.
bool FileExists(const std::string& path);
// True when the path names an existing regular file of zero bytes.
bool IsEmptyRegularFile(const std::string& path);
bool DirectoryExists(const std::string& path);

// Writes every byte to the descriptor, retrying after interruptions. Returns
// how many were written; on a failure errnum receives the system's error.
std::size_t WriteAll(int fd, const char* data, std::size_t size, int& errnum);

// Writes text and a line feed to standard output as one checked write. A
// failure raises EInOutError; nothing is written in part on purpose.
void WriteLineToStdout(std::string_view text);

// Decimal text of an integer: minus sign when negative, no leading zeros.
std::string IntToStr(std::int64_t value);

// The text without the blanks, tabs and line-end bytes around it.
std::string_view Trim(std::string_view text);

// ASCII-only upper-casing: a..z become A..Z, every other byte stays.
std::string AsciiUpperCase(std::string_view text);
// Equality without regard to the case of ASCII letters.
bool SameTextAscii(std::string_view a, std::string_view b);

// Makes a text valid UTF-8 for display: every invalid byte, and every NUL,
// becomes U+FFFD (GLib's g_utf8_make_valid).
std::string ValidUtf8ForDisplay(std::string_view bytes);
