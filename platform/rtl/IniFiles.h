// The settings file in INI form: "[section]" header lines, "name=value" key
// lines and ";" comment lines.
//
// The file is read once, when the object is created; a missing file counts as
// an empty one. Section and key names are matched without regard to the case
// of ASCII letters, and the file's own spelling is kept when it is rewritten.
// Every single Write* rewrites the whole file in place, creating the missing
// directory levels of its path first. Destroying the object writes nothing.
// Nothing ever waits on the file: a named pipe, a socket, a directory or a
// device that has data to read (or would wait) in its place is refused with
// "Access denied"; a device at its end, such as /dev/null, reads as an empty
// file and takes every write (see TFileKind::FiniteOnly).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TIniFile {
 public:
  // Reads the file when it exists. A file that exists but cannot be read
  // raises EInOutError with the platform's message.
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // ReadInteger and ReadBool first take off one matching pair of enclosing
  // double or single quotes.
  // A 32-bit decimal integer (optional minus sign, digits only); the default
  // when the key is missing or its value is not such an integer.
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;
  // True when the value's first character is "1", false for any other
  // value; the default when the key is missing or its value is empty.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  // Each writes the key (appending the section or key when new) and then
  // rewrites the whole file. A directory that cannot be created raises
  // EInOutError "Could not create directory "<dir>""; a file that cannot be
  // created or written raises EInOutError with the platform's message.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  // Writes "1" or "0".
  void WriteBool(std::string_view section, std::string_view key, bool value);

 private:
  struct Line {
    bool isKey = false;
    std::string name;   // key name, for key lines
    std::string value;  // raw value as in the file, for key lines
    std::string text;   // the trimmed line, for comments and other lines
  };
  struct Section {
    bool hasHeader = true;  // false for the lines before the first header
    std::string name;
    std::vector<Line> lines;
  };

  void Load();
  const Line* FindKey(std::string_view section, std::string_view key) const;
  Section& SectionFor(std::string_view section);
  void UpdateFile() const;
  std::string Render() const;

  std::string fileName_;
  std::vector<Section> sections_;
};
