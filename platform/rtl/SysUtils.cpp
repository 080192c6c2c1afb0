/*
 * Low-level helpers: errno codes turned into short texts and exceptions, the executable's name,
 * the configuration directory, stat and mkdir queries, complete writes to a descriptor, and
 * ASCII-only trimming, upper-casing and comparison. The functions keep no shared state. The I/O
 * failures raise EInOutError carrying both the text and the errno code.
 */
#include "platform/rtl/SysUtils.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

void RaiseListIndexError(std::int64_t index) {
  throw EListError("List index (" + IntToStr(index) + ") out of bounds");
}

// Common codes map to fixed short texts; any other code falls back to strerror.
std::string IoErrorMessage(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return "File not found";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return "Access denied";
    case ENOSPC:
    case EDQUOT:
      return "Disk Full";
    case EBADF:
      return "Invalid file handle";
    default:
      return std::strerror(errnum);
  }
}

void RaiseIoError(int errnum) {
  throw EInOutError(IoErrorMessage(errnum), errnum);
}

// Drops everything up to the last slash, then everything from the last dot. For example,
// "/opt/tool.v2.bin" gives "tool.v2".
std::string ApplicationNameFromPath(std::string_view exePath) {
  std::string_view name = exePath;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

std::string ApplicationName() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminating NUL and returns the byte count, so the buffer is cut to n. A
  // failure or an empty link gives an empty name.
  if (n <= 0) return "";
  buffer.resize(static_cast<size_t>(n));
  // The kernel marks an executable that was replaced while running.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buffer.ends_with(kDeleted)) buffer.resize(buffer.size() - kDeleted.size());
  return ApplicationNameFromPath(buffer);
}

namespace {
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}
}  // namespace

// Uses XDG_CONFIG_HOME when it is set and not empty, else $HOME/.config/. Without HOME the result
// is the relative ".config/". Every result ends in a slash.
std::string ConfigurationBase() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return WithSlash(xdg);
  const char* home = std::getenv("HOME");
  std::string base = (home && *home) ? WithSlash(home) : std::string();
  return base + ".config/";
}

bool CreateDir(const std::string& path) {
  // The 0777 mode is reduced by the process umask.
  return ::mkdir(path.c_str(), 0777) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// False when the path is missing, is not a regular file, or holds any bytes.
bool IsEmptyRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Loops over partial writes and retries a write interrupted by a signal. On any other error it
// stops, stores errno in errnum and returns the bytes written so far. errnum is 0 only when every
// byte went out.
std::size_t WriteAll(int fd, const char* data, std::size_t size, int& errnum) {
  std::size_t done = 0;
  errnum = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      errnum = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void WriteLineToStdout(std::string_view text) {
  // The text and its newline go out together in a single WriteAll call.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  int errnum = 0;
  WriteAll(STDOUT_FILENO, line.data(), line.size(), errnum);
  if (errnum) RaiseIoError(errnum);
}

// Returns a view into the input, valid only as long as that text is. Empty or all-blank input
// gives an empty view.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string IntToStr(std::int64_t value) {
  return std::to_string(value);
}

std::string AsciiUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Only a to z are folded. Every other byte, non-ASCII UTF-8 included, must match exactly.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string ValidUtf8ForDisplay(std::string_view bytes) {
  // Valid text (every grid cell drawn, as a rule) is taken as it is, without
  // GLib's copy; a NUL counts as invalid here.
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
    return std::string(bytes);
  // Freed also when the copy fails for want of memory.
  const std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), &g_free);
  return std::string(valid.get());
}
