#include "platform/rtl/TextFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/SysUtils.h"

namespace {

// There is no errno for "not open"; EBADF is the nearest, the message is ours.
[[noreturn]] void RaiseFileNotOpen() {
  throw EInOutError(std::string(kFileNotOpen), EBADF);
}

bool IsNamedPipe(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

void ClearNonBlocking(int fd) {
  const int status = ::fcntl(fd, F_GETFL);
  if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) RaiseIoError(errno);
}

// True when a first read, which does not wait, finds the device at its end.
// Nothing that it could have read is lost: a device with data is refused.
bool AtItsEnd(int fd) {
  char byte;
  ssize_t n;
  do n = ::read(fd, &byte, 1);
  while (n < 0 && errno == EINTR);
  return n == 0;
}

// Opens a file with the flags given. The opening never waits for the other
// end of a named pipe; the kind is checked on the opened descriptor, so that
// nothing can be swapped in between. A directory fails with "Access denied".
FileDescriptor OpenFile(const std::string& path, int flags, TFileKind kind) {
  const bool finiteOnly = kind == TFileKind::FiniteOnly;
  FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (!fd.Valid()) {
    // A non-blocking opening for writing fails with ENXIO when nothing reads
    // the named pipe: a file that cannot be written. The settings file takes
    // the same message for a socket or a device without its driver.
    const int err = errno;
    RaiseIoError(err == ENXIO && (finiteOnly || IsNamedPipe(path)) ? EACCES : err);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) RaiseIoError(errno);
  if (S_ISDIR(st.st_mode)) RaiseIoError(EISDIR);
  if (finiteOnly && !S_ISREG(st.st_mode)) {
    // A character device stays non-blocking, so that no read or write waits.
    const bool reading = (flags & O_ACCMODE) == O_RDONLY;
    if (!S_ISCHR(st.st_mode) || (reading && !AtItsEnd(fd.Get()))) RaiseIoError(EACCES);
    return fd;
  }
  // Reads and writes wait for the other end again, as on any file.
  ClearNonBlocking(fd.Get());
  return fd;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  Close();
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int FileDescriptor::Close() {
  if (fd_ < 0) return 0;
  int fd = Release();
  // The descriptor is gone after close() even when it reports EINTR.
  return ::close(fd) == 0 ? 0 : errno;
}

// --- reader ---

TTextFileReader::TTextFileReader() : buffer_(new char[kBufferSize]) {}

TTextFileReader::~TTextFileReader() = default;

void TTextFileReader::RequireOpen() const {
  if (!fd_.Valid()) RaiseFileNotOpen();
}

void TTextFileReader::Open(const std::string& path, TFileKind kind) {
  fd_.Close();
  pos_ = len_ = 0;
  fd_ = OpenFile(path, O_RDONLY, kind);
}

bool TTextFileReader::Fill() {
  if (pos_ < len_) return true;
  pos_ = len_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_.Get(), buffer_.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIoError(errno);
    }
    len_ = static_cast<std::size_t>(n);
    return len_ > 0;
  }
}

bool TTextFileReader::Eof() {
  RequireOpen();
  return !Fill();
}

void TTextFileReader::ReadLine(std::string& line) {
  RequireOpen();
  line.clear();
  while (Fill()) {
    const char* begin = buffer_.get() + pos_;
    const char* end = buffer_.get() + len_;
    const char* p = begin;
    while (p != end && *p != '\n' && *p != '\r') ++p;
    line.append(begin, p);
    pos_ += static_cast<std::size_t>(p - begin);
    if (p == end) continue;  // no line end in this chunk
    ++pos_;
    // A CR directly followed by an LF is one line end, also across chunks.
    if (*p == '\r' && Fill() && buffer_[pos_] == '\n') ++pos_;
    return;
  }
}

void TTextFileReader::Close() {
  RequireOpen();
  pos_ = len_ = 0;
  if (int err = fd_.Close()) RaiseIoError(err);
}

// --- writer ---

TTextFileWriter::~TTextFileWriter() {
  if (!fd_.Valid()) return;
  int err = 0;
  WriteAll(fd_.Get(), buffer_.data(), buffer_.size(), err);
  buffer_.clear();
  fd_.Close();
}

void TTextFileWriter::RequireOpen() const {
  if (!fd_.Valid()) RaiseFileNotOpen();
}

void TTextFileWriter::Rewrite(const std::string& path, TFileKind kind) {
  if (fd_.Valid()) Close();
  fd_ = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, kind);
  buffer_.clear();
  buffer_.reserve(kBufferSize);
}

void TTextFileWriter::Flush() {
  if (buffer_.empty()) return;
  int err = 0;
  std::size_t done = WriteAll(fd_.Get(), buffer_.data(), buffer_.size(), err);
  buffer_.erase(0, done);
  if (err) RaiseIoError(err);
}

void TTextFileWriter::Write(std::string_view text) {
  RequireOpen();
  if (buffer_.size() + text.size() <= kBufferSize) {
    buffer_.append(text);
    if (buffer_.size() == kBufferSize) Flush();
    return;
  }
  Flush();
  if (text.size() < kBufferSize) {
    buffer_.append(text);
    return;
  }
  // A text larger than the buffer goes out directly.
  int err = 0;
  std::size_t done = WriteAll(fd_.Get(), text.data(), text.size(), err);
  if (err) {
    // Keep what was not written, as a failed flush does.
    buffer_.append(text.substr(done));
    RaiseIoError(err);
  }
}

void TTextFileWriter::WriteChar(char c) {
  Write(std::string_view(&c, 1));
}

void TTextFileWriter::WriteLn() {
  Write("\n");
}

void TTextFileWriter::Close() {
  RequireOpen();
  int flushErr = 0;
  if (!buffer_.empty()) {
    std::size_t done = WriteAll(fd_.Get(), buffer_.data(), buffer_.size(), flushErr);
    buffer_.erase(0, done);
  }
  buffer_.clear();
  int closeErr = fd_.Close();
  if (flushErr) RaiseIoError(flushErr);
  if (closeErr) RaiseIoError(closeErr);
}
