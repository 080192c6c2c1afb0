// Benchmark driver: runs the program's own main window, editor instance and
// data module in this process (as the GUI tests do) on a fresh database per
// run, and times the commands on N entries:
//
//   import     File > Import through TfrmMain::MenuItem2Click, the open dialog
//              answered from a timeout; trace to a file
//   browse     RefreshGrid on the shown window until the grid holds its rows
//              and every pending event (the redraw) has been handled
//   findmiss   an exact FindRecord for a call sign that no row holds
//   export     File > Export through MenuItem3Click, the save dialog answered
//   dupes      dmData->RemoveDupes(); trace to a file
//
// and the process's peak memory during the import and during Remove dupes,
// each in KiB above its resident size with the empty database shown (the peak
// is reset through /proc/self/clear_refs before each of them).
//
// With --open it times only the exact FindRecord that misses, on a copy of a
// database made beforehand (the scale run):
//
//   findmiss_scale   the walk over every row of DB
//
// Usage: kestrel_bench DATA.csv [RUNS]          (needs DISPLAY)
//        kestrel_bench --open DB.sq3 [RUNS]
// Prints one line per measure: its name and each run's value (milliseconds,
// or KiB for the *_peak_kib lines).
#include <fcntl.h>
#include <gtkmm.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data/dData.h"
#include "platform/forms/Application.h"
#include "platform/rtl/SysUtils.h"
#include "ui/fMain.h"
#include "ui/fNewManager.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "kestrel_bench: %s\n", what.c_str());
  std::exit(1);
}

void Pump() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

bool WaitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
  auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (Clock::now() > end) return false;
    if (Gtk::Main::events_pending())
      Gtk::Main::iteration(false);
    else
      g_usleep(1000);
  }
  return true;
}

// Standard output goes to a file while a traced command runs.
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::string& path) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || saved_ < 0) Fail("cannot redirect standard output to " + path);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdoutToFile() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;

 private:
  int saved_ = -1;
};

// Answers the next file chooser with a path: sets it, waits until the chooser
// reports it, notes the time and accepts. The time of the answer is where the
// command's own work begins.
void AnswerFileChooser(const std::string& path, bool save, Clock::time_point* answered) {
  auto started = std::make_shared<Clock::time_point>(Clock::now());
  auto set = std::make_shared<bool>(false);
  Glib::signal_timeout().connect(
      [=]() {
        for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
          auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(w);
          if (!chooser || !chooser->get_mapped()) continue;
          if (!*set) {
            if (save) {
              std::filesystem::path p(path);
              chooser->set_current_folder(p.parent_path().string());
              chooser->set_current_name(p.filename().string());
            } else {
              chooser->set_filename(path);
            }
            *set = true;
          }
          if (chooser->get_filename() != path) return true;  // not taken yet
          // A save chooser checks the folder before it lets the answer
          // through; the answer that ends the dialog is the one that reaches
          // a handler connected last.
          *answered = Clock::now();
          chooser->signal_response().connect([answered](int) { *answered = Clock::now(); });
          chooser->response(Gtk::RESPONSE_ACCEPT);
          return false;
        }
        if (Clock::now() - *started > std::chrono::seconds(20)) Fail("no file chooser appeared");
        return true;
      },
      5);
}

std::size_t CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  return lines;
}

// VmRSS or VmHWM of this process in KiB.
long StatusKib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  Fail(std::string("no ") + key + " in /proc/self/status");
}

// Sets the peak resident size back to the current one.
void ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  if (!out) Fail("cannot reset the peak through /proc/self/clear_refs");
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool openOnly = argc > 1 && std::string(argv[1]) == "--open";
  const int first = openOnly ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s DATA.csv [RUNS]\n       %s --open DB.sq3 [RUNS]\n", argv[0],
                 argv[0]);
    return 2;
  }
  if (!std::getenv("DISPLAY")) Fail("DISPLAY is not set");
  const std::string data = std::filesystem::absolute(argv[first]).string();
  const int runs = argc > first + 1 ? std::max(1, std::atoi(argv[first + 1])) : 5;
  const std::size_t entries = openOnly ? 0 : CountLines(data);

  // GLib fixes the user's data directory (the file choosers' recent files) at
  // its first use: one for the whole process, removed at the end.
  std::string scratch = (std::filesystem::temp_directory_path() / "kestrel-bench-XXXXXX").string();
  if (!mkdtemp(scratch.data())) Fail("mkdtemp failed");
  std::filesystem::create_directories(scratch + "/share");
  setenv("XDG_DATA_HOME", (scratch + "/share").c_str(), 1);

  Application.Initialize(argc, argv);
  Application.OnHalt = [](int code) {
    Fail("the program halted with code " + std::to_string(code));
  };

  std::map<std::string, std::vector<double>> times;
  const std::vector<std::string> order =
      openOnly ? std::vector<std::string>{"findmiss_scale"}
               : std::vector<std::string>{"import", "browse",          "findmiss",      "export",
                                          "dupes",  "import_peak_kib", "dupes_peak_kib"};

  for (int run = 0; run < runs; ++run) {
    std::string work = (std::filesystem::temp_directory_path() / "kestrel-bench-XXXXXX").string();
    if (!mkdtemp(work.data())) Fail("mkdtemp failed");
    work += "/";
    const std::string config = work + ".config/";
    std::filesystem::create_directory(config);
    setenv("HOME", work.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (openOnly) {
      const std::string dir = ConfigurationBase() + ApplicationName();
      std::filesystem::create_directories(dir);
      std::filesystem::copy_file(data, dir + "/kestrel.sq3");
    }

    Application.CreateForm(frmMain);
    Application.CreateForm(frmNewManager);
    Application.CreateForm(dmData);
    frmMain->Show();
    if (!WaitFor([] { return frmMain->Window().get_mapped(); })) Fail("main window not shown");
    Pump();

    if (openOnly) {
      const std::int64_t rows = dmData->qMain->RecordCount();
      if (!WaitFor([&] { return frmMain->dbgrdQSL->RowsShown() == rows; }, 60000))
        Fail("the grid did not get its rows");
      Pump();
      const auto start = Clock::now();
      const bool found =
          dmData->FindRecord("CALL", TSearchValue(std::string("#NO#SUCH#CALL#")), true);
      times["findmiss_scale"].push_back(Ms(start, Clock::now()));
      if (found) Fail("FindRecord found a call that no row holds");
      Pump();
      Application.FreeOwnedObjects();
      Pump();
      std::error_code ec;
      std::filesystem::remove_all(work, ec);
      continue;
    }

    // The program with its empty database shown: the base of the peaks.
    const long emptyKib = StatusKib("VmRSS");

    // (a) import
    {
      Clock::time_point answered;
      AnswerFileChooser(data, false, &answered);
      StdoutToFile trace(work + "import-trace.txt");
      ResetPeak();
      frmMain->MenuItem2Click();
      const auto done = Clock::now();
      times["import"].push_back(Ms(answered, done));
      times["import_peak_kib"].push_back(static_cast<double>(StatusKib("VmHWM") - emptyKib));
    }
    if (static_cast<std::size_t>(dmData->qMain->RecordCount()) != entries)
      Fail("import gave " + std::to_string(dmData->qMain->RecordCount()) + " rows, not " +
           std::to_string(entries));
    Pump();

    // (b) browse open and grid ready
    {
      const auto start = Clock::now();
      frmMain->RefreshGrid();
      if (!WaitFor(
              [&] { return static_cast<std::size_t>(frmMain->dbgrdQSL->RowsShown()) == entries; }))
        Fail("the grid did not get its rows");
      Pump();
      times["browse"].push_back(Ms(start, Clock::now()));
    }

    // (e) exact FindRecord that misses: a walk over every row
    {
      const auto start = Clock::now();
      const bool found =
          dmData->FindRecord("CALL", TSearchValue(std::string("#NO#SUCH#CALL#")), true);
      times["findmiss"].push_back(Ms(start, Clock::now()));
      if (found) Fail("FindRecord found a call that no row holds");
    }
    Pump();

    // (d) export
    {
      Clock::time_point answered;
      const std::string out = work + "export.csv";
      AnswerFileChooser(out, true, &answered);
      frmMain->MenuItem3Click();
      const auto done = Clock::now();
      times["export"].push_back(Ms(answered, done));
      if (CountLines(out) != entries) Fail("the export has not every entry");
    }
    Pump();

    // (c) Remove dupes
    {
      StdoutToFile trace(work + "dupes-trace.txt");
      ResetPeak();
      const auto start = Clock::now();
      dmData->RemoveDupes();
      times["dupes"].push_back(Ms(start, Clock::now()));
      times["dupes_peak_kib"].push_back(static_cast<double>(StatusKib("VmHWM") - emptyKib));
    }
    if (dmData->qMain->RecordCount() <= 0) Fail("Remove dupes left no rows");
    Pump();

    Application.FreeOwnedObjects();
    Pump();
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
  }

  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);

  for (const std::string& name : order) {
    std::printf("%s", name.c_str());
    for (double t : times[name]) std::printf(" %.3f", t);
    std::printf("  # median %.3f\n", Median(times[name]));
  }
  std::fflush(stdout);
  return 0;
}
