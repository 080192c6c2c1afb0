/*
 * Keeps an INI file in memory as an ordered list of sections, each holding its lines in file
 * order, so a rewrite keeps comments, order and spelling. The constructor loads the file once, and
 * reads search only the in-memory sections. Each write changes or appends one line, then renders
 * everything again and rewrites the whole file through UpdateFile. Lines before the first header
 * go into a headerless section: FindKey and SectionFor never match it, but Render writes it back
 * first.
 */
#include "platform/rtl/IniFiles.h"

#include <cerrno>
#include <charconv>

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TextFiles.h"

namespace {

// Strips a pair only when both ends hold the same quote. "'5'" gives 5, while "\"5'" stays as it
// is and then fails to parse as an integer.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Creates every missing directory level above the file.
void ForceFileDirectory(const std::string& fileName) {
  auto slash = fileName.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  const std::string dir = fileName.substr(0, slash);
  // Visits each prefix that ends just before a slash, plus the whole directory. For "/a//b/f.ini"
  // that is "/a" and "/a//b": the empty level before the first slash is skipped, and so is the
  // prefix ending in a doubled slash.
  for (std::size_t end = 1; end <= dir.size(); ++end) {
    if (end < dir.size() && dir[end] != '/') continue;
    if (dir[end - 1] == '/') continue;  // a run of slashes
    const std::string level = dir.substr(0, end);
    if (DirectoryExists(level)) continue;
    if (CreateDir(level)) continue;
    int err = errno;
    // Another process may create the level between the check and mkdir. EEXIST on what is now a
    // directory counts as success.
    if (err == EEXIST && DirectoryExists(level)) continue;
    throw EInOutError("Could not create directory \"" + dir + "\"", err);
  }
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  Load();
}

void TIniFile::Load() {
  TTextFileReader reader;
  try {
    reader.Open(fileName_, TFileKind::FiniteOnly);
  } catch (const EInOutError& e) {
    // A missing file, or a non-directory in the path, means no settings yet: sections_ stays empty
    // and the first write creates the file. Other open errors go on to the caller.
    if (e.ErrorCode == ENOENT || e.ErrorCode == ENOTDIR) return;  // no file yet
    throw;
  }
  std::string raw;
  Section* current = nullptr;
  while (!reader.Eof()) {
    reader.ReadLine(raw);
    std::string_view line = Trim(raw);
    if (line.empty()) continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // A repeated header continues the section of that name.
      current = &SectionFor(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    // A headerless section is made only when lines come before any header, so a file that starts
    // with a header has none.
    if (!current) current = &sections_.emplace_back(Section{false, {}, {}});
    Line entry;
    auto eq = line.find('=');
    // A line starting with ';' stays text even when it contains '='. A line with no '=' is also
    // kept verbatim as text.
    if (line.front() != ';' && eq != std::string_view::npos) {
      entry.isKey = true;
      entry.name = Trim(line.substr(0, eq));
      entry.value = Trim(line.substr(eq + 1));
    } else {
      entry.text = line;
    }
    current->lines.push_back(std::move(entry));
  }
  reader.Close();
}

// The key's line in a section, whatever the case of its name.
template <class SectionT>
static auto* KeyLine(SectionT& section, std::string_view key) {
  for (auto& line : section.lines)
    if (line.isKey && SameTextAscii(line.name, key)) return &line;
  // Returns a null pointer of the same constness as the lines, so the one template serves both the
  // const FindKey and WriteString.
  return static_cast<decltype(&section.lines.front())>(nullptr);
}

const TIniFile::Line* TIniFile::FindKey(std::string_view section, std::string_view key) const {
  for (const Section& s : sections_)
    if (s.hasHeader && SameTextAscii(s.name, section)) return KeyLine(s, key);
  return nullptr;
}

TIniFile::Section& TIniFile::SectionFor(std::string_view section) {
  for (Section& s : sections_)
    if (s.hasHeader && SameTextAscii(s.name, section)) return s;
  sections_.push_back(Section{true, std::string(section), {}});
  return sections_.back();
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) const {
  const Line* line = FindKey(section, key);
  if (!line) return defaultValue;
  std::string_view text = Unquote(line->value);
  std::int32_t value = 0;
  // from_chars rejects a leading '+' or space and reports a value beyond int32 as an error. The
  // end check rejects trailing text, so "12abc" gives the default.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return defaultValue;
  return value;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  const Line* line = FindKey(section, key);
  if (!line) return defaultValue;
  std::string_view text = Unquote(line->value);
  if (text.empty()) return defaultValue;
  // Only the first character counts: "10" reads true and "true" reads false.
  return text.front() == '1';
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  Section& s = SectionFor(section);
  Line* target = KeyLine(s, key);
  if (!target) {
    // A new key goes at the end of its section, with the caller's spelling of the name.
    s.lines.push_back(Line{true, std::string(key), {}, {}});
    target = &s.lines.back();
  }
  target->value = value;
  UpdateFile();
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::string TIniFile::Render() const {
  std::string out;
  bool first = true;
  for (const Section& s : sections_) {
    // An empty headerless section is skipped. Later sections are each preceded by one blank line,
    // but the first one written is not.
    if (!s.hasHeader && s.lines.empty()) continue;
    if (!first) out += '\n';
    first = false;
    if (s.hasHeader) out += "[" + s.name + "]\n";
    for (const Line& line : s.lines) {
      if (line.isKey)
        out += line.name + "=" + line.value + "\n";
      else
        out += line.text + "\n";
    }
  }
  return out;
}

void TIniFile::UpdateFile() const {
  ForceFileDirectory(fileName_);
  TTextFileWriter writer;
  writer.Rewrite(fileName_, TFileKind::FiniteOnly);
  writer.Write(Render());
  writer.Close();
}
