#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int RunKestrel(int argc, char** argv);

namespace {

// A standard stream that is closed when the program starts (as "kestrel >&-"
// leaves it) is opened on /dev/null for reading only, before anything else
// opens a file or a connection. Otherwise the next descriptor opened (the X
// connection) would take its number, and trace lines would be written into
// it; this way writing to it fails like any closed output.
void OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as the lower ones are open.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardStreams();
  return RunKestrel(argc, argv);
}
