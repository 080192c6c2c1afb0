// Line-oriented text files for reading and for writing. Every operation checks
// its result at once; a failure raises EInOutError with the platform's message
// ("File not found", "Access denied", "Disk Full", "File not open", ...).
// Bytes pass unchanged: no character-set conversion and no byte-order mark.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Owns one POSIX file descriptor and closes it when dropped.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; the result is the errno of a failed close, else 0.
  // The descriptor is released in either case.
  int Close();

 private:
  int fd_ = -1;
};

// Which files an opening accepts. No opening waits for the other end of a
// named pipe: writing to one that nothing reads fails with "Access denied",
// and one that nothing writes reads as an empty file.
// - Any: every file that opens (import and export); after the opening the
//   file is read and written as usual, waiting for a pipe's reader or writer.
// - FiniteOnly: what is read ends at once and nothing ever waits (the settings
//   file). Reading takes a regular file, or a character device that is at its
//   end (the null device reads as empty); writing takes a regular file or a
//   character device, written without waiting. A named pipe, a socket, a
//   directory, a block device and a device that has data or would wait
//   (/dev/zero, a terminal) are refused as files that cannot be read or
//   written ("Access denied").
enum class TFileKind { Any, FiniteOnly };

// Reads a text file line by line. Line ends are LF, CR LF (one line end) and
// CR alone; the last line may lack one. The byte 0x1A is an ordinary byte.
class TTextFileReader {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  TTextFileReader();
  ~TTextFileReader();  // closes silently
  TTextFileReader(const TTextFileReader&) = delete;
  TTextFileReader& operator=(const TTextFileReader&) = delete;

  // Opens the file for reading, the name used whole. A file already open in
  // this reader is closed silently first. A directory fails with
  // "Access denied".
  void Open(const std::string& path, TFileKind kind = TFileKind::Any);
  // True when no byte is left to read; an empty file is at its end at once.
  bool Eof();
  // Reads the bytes up to the next line end (which is consumed, not stored).
  // At the end of the file the line is empty.
  void ReadLine(std::string& line);
  // Closes the file; "File not open" when it is not open.
  void Close();
  bool IsOpen() const { return fd_.Valid(); }

 private:
  void RequireOpen() const;
  // Refills the buffer once it is used up; false at the end of the file.
  bool Fill();

  FileDescriptor fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Writes a text file through a buffer. Rewrite creates or empties the file.
class TTextFileWriter {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  TTextFileWriter() = default;
  ~TTextFileWriter();  // writes out the buffer and closes, silently
  TTextFileWriter(const TTextFileWriter&) = delete;
  TTextFileWriter& operator=(const TTextFileWriter&) = delete;

  // Creates the file, or empties an existing one, the name used whole. A file
  // already open in this writer is closed first (with its checks).
  void Rewrite(const std::string& path, TFileKind kind = TFileKind::Any);
  void Write(std::string_view text);
  void WriteChar(char c);
  // Writes a line end: one LF.
  void WriteLn();
  // Writes out what the buffer still holds and closes the file. The file is
  // closed even when that write fails; the first failure is raised.
  void Close();
  bool IsOpen() const { return fd_.Valid(); }

 private:
  void RequireOpen() const;
  // Writes out the buffer. Bytes that could not be written stay in it.
  void Flush();

  FileDescriptor fd_;
  std::string buffer_;
};
