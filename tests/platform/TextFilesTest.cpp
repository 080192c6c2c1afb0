/*
 * Exercises the buffered text reader and writer against files in a temporary directory. The reader
 * tests cover every kind of line end, bytes passed through unchanged, long lines and buffer-fill
 * boundaries. The writer is checked for truncation, oversized writes, flushing at Close and in the
 * destructor, and a full disk on /dev/full. ReadAllLines is the common read path: Open, then
 * ReadLine while Eof is false, then Close. Errors are compared as the message text that
 * IoMessageOf extracts.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TextFiles.h"
#include "support/Messages.h"
#include "support/TempDir.h"

namespace {

// Eof is tested before each ReadLine, so an empty file yields no lines. The expected results also
// show that no extra empty line follows a final line end. For example, "\n\nX\r\r\n" gives "", "",
// "X", "": the lone CR ends "X", and the CR LF that follows ends one empty line.
std::vector<std::string> ReadAllLines(const std::string& path) {
  TTextFileReader reader;
  reader.Open(path);
  std::vector<std::string> lines;
  std::string line;
  while (!reader.Eof()) {
    reader.ReadLine(line);
    lines.push_back(line);
  }
  reader.Close();
  return lines;
}

struct LineEndCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(TextFileReader, LineEnds) {
  const std::vector<std::string> abc = {"A;B;C", "D;E;F", "G;H;I"};
  // In "A\r\nB\n\rC", the LF ends "B" and the CR after it ends an empty line of its own, giving
  // four lines.
  const std::vector<LineEndCase> cases = {
      {"LF", "A;B;C\nD;E;F\nG;H;I\n", abc},
      {"CR LF", "A;B;C\r\nD;E;F\r\nG;H;I\r\n", abc},
      {"CR", "A;B;C\rD;E;F\rG;H;I\r", abc},
      {"mixed", "A;B;C\r\nD;E;F\rG;H;I\n", abc},
      {"no final line end", "A;B;C\nD;E;F\nG;H;I", abc},
      {"CR then LF is one line end, LF then CR two", "A\r\nB\n\rC", {"A", "B", "", "C"}},
      {"empty lines kept", "\n\nX\r\r\n", {"", "", "X", ""}},
      {"Ctrl-Z is an ordinary byte",
       "A\x1a"
       "B\n\x1a\nC",
       {"A\x1a"
        "B",
        "\x1a", "C"}},
      {"bytes unchanged, BOM kept",
       "\xEF\xBB\xBF"
       "D\xC3\xBC;\t x \n",
       {"\xEF\xBB\xBF"
        "D\xC3\xBC;\t x "}},
      {"empty file", "", {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // The same file is overwritten for each case, so each read sees only that case's bytes.
    WriteFile(dir / "in.csv", c.bytes);
    EXPECT_EQ(ReadAllLines(dir / "in.csv"), c.lines) << c.name;
  }
}

TEST(TextFileReader, LongLinesAndChunkBoundaries) {
  TempDir dir;
  const std::string line300(300, 'x');
  // This line is exactly 1 MiB including the ';', and it ends in CR LF.
  const std::string line1m = std::string(1024 * 1024 - 1, 'y') + ';';
  WriteFile(dir / "long.csv", line300 + "\n" + line1m + "\r\n" + "end");
  EXPECT_EQ(ReadAllLines(dir / "long.csv"), (std::vector<std::string>{line300, line1m, "end"}));

  // A CR LF split across two buffer fills is still one line end.
  const std::string first(TTextFileReader::kBufferSize - 1, 'z');
  // With kBufferSize - 1 bytes before it, the CR is the last byte of the first fill. The trailing
  // lone CR ends "next" without adding an empty line.
  WriteFile(dir / "split.csv", first + "\r\nnext\r");
  EXPECT_EQ(ReadAllLines(dir / "split.csv"), (std::vector<std::string>{first, "next"}));
}

TEST(TextFileReader, ManyLinesRoundTripThroughWriter) {
  TempDir dir;
  const int count = 100000;
  {
    TTextFileWriter writer;
    writer.Rewrite(dir / "many.csv");
    for (int i = 0; i < count; ++i) {
      writer.Write("CALL" + std::to_string(i));
      writer.WriteChar(';');
      writer.Write("VIA;1.2.14");
      // Each WriteLn must produce a line end that the reader takes as exactly one line.
      writer.WriteLn();
    }
    writer.Close();
  }
  auto lines = ReadAllLines(dir / "many.csv");
  ASSERT_EQ(lines.size(), static_cast<size_t>(count));
  EXPECT_EQ(lines.front(), "CALL0;VIA;1.2.14");
  EXPECT_EQ(lines.back(), "CALL99999;VIA;1.2.14");
}

// After a failed Open, the reader stays closed. Every operation on a closed reader, including a
// second Close, reports "File not open". Opening a directory reports "Access denied".
TEST(TextFileReader, Failures) {
  TempDir dir;
  TTextFileReader reader;
  EXPECT_EQ(IoMessageOf([&] { reader.Open(dir / "missing.csv"); }), "File not found");
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(IoMessageOf([&] { reader.Open(dir / "missing/x.csv"); }), "File not found");
  EXPECT_EQ(IoMessageOf([&] { reader.Open(dir.Path()); }), "Access denied");
  EXPECT_FALSE(reader.IsOpen());

  std::string line;
  EXPECT_EQ(IoMessageOf([&] { reader.Close(); }), "File not open");
  EXPECT_EQ(IoMessageOf([&] { reader.Eof(); }), "File not open");
  EXPECT_EQ(IoMessageOf([&] { reader.ReadLine(line); }), "File not open");

  WriteFile(dir / "a.csv", "x\n");
  reader.Open(dir / "a.csv");
  EXPECT_TRUE(reader.IsOpen());
  reader.Close();
  EXPECT_EQ(IoMessageOf([&] { reader.Close(); }), "File not open");
}

TEST(TextFileReader, NameIsUsedWhole) {
  TempDir dir;
  // A path longer than 255 bytes whose first 255 bytes name another file.
  std::string deep = dir.Path();
  // Each pass adds a 61-byte component and creates that directory, so the whole path exists once
  // it passes 300 bytes.
  while (deep.size() < 300) {
    deep += std::string(60, 'd') + "/";
    CreateDir(deep);
  }
  const std::string path = deep + "file.csv";
  WriteFile(path, "whole\n");
  EXPECT_EQ(ReadAllLines(path), std::vector<std::string>{"whole"});

  TTextFileWriter writer;
  writer.Rewrite(path);
  writer.Write("again");
  writer.Close();
  // Rewrite truncated the file, and with no WriteLn, "again" has no line end.
  EXPECT_EQ(ReadFile(path), "again");
}

TEST(TextFileWriter, WritesBytesAndTruncates) {
  TempDir dir;
  WriteFile(dir / "out.csv", "old content that is longer\n");
  TTextFileWriter writer;
  writer.Rewrite(dir / "out.csv");
  writer.Write("DL1ABC");
  writer.WriteChar(';');
  writer.Write("DL2XYZ;\x1a\xC3\xBC");
  writer.WriteLn();
  // Writes three times the buffer size in one call. The result shows these bytes land in order
  // after the buffered text.
  writer.Write(std::string(3 * TTextFileWriter::kBufferSize, 'q'));  // bigger than the buffer
  writer.WriteLn();
  writer.Close();
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(
      ReadFile(dir / "out.csv"),
      "DL1ABC;DL2XYZ;\x1a\xC3\xBC\n" + std::string(3 * TTextFileWriter::kBufferSize, 'q') + "\n");

  // A Rewrite followed by Close with nothing written leaves an empty file.
  writer.Rewrite(dir / "out.csv");
  writer.Close();
  EXPECT_EQ(ReadFile(dir / "out.csv"), "");
}

TEST(TextFileWriter, DestructorWritesOutTheBuffer) {
  TempDir dir;
  {
    TTextFileWriter writer;
    writer.Rewrite(dir / "out.csv");
    writer.Write("kept");
  }
  // Close was never called, so these bytes reached the file only through the destructor.
  EXPECT_EQ(ReadFile(dir / "out.csv"), "kept");
}

TEST(TextFileWriter, Failures) {
  TempDir dir;
  TTextFileWriter writer;
  // A failed Rewrite leaves the writer closed, so every later call reports "File not open".
  EXPECT_EQ(IoMessageOf([&] { writer.Rewrite(dir / "missing/out.csv"); }), "File not found");
  EXPECT_EQ(IoMessageOf([&] { writer.Rewrite(dir.Path()); }), "Access denied");
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(IoMessageOf([&] { writer.Write("x"); }), "File not open");
  EXPECT_EQ(IoMessageOf([&] { writer.WriteChar('x'); }), "File not open");
  EXPECT_EQ(IoMessageOf([&] { writer.WriteLn(); }), "File not open");
  EXPECT_EQ(IoMessageOf([&] { writer.Close(); }), "File not open");
}

TEST(TextFileWriter, FullDisk) {
  // Small writes stay in the buffer, so the failure shows at Close.
  {
    TTextFileWriter writer;
    writer.Rewrite("/dev/full");
    writer.Write("DL1ABC;DL2XYZ;1.2.14");
    writer.WriteLn();
    EXPECT_EQ(IoMessageOf([&] { writer.Close(); }), "Disk Full");
    EXPECT_FALSE(writer.IsOpen());
  }
  // Filling the buffer fails on the write itself; Close then fails again on
  // the rest, and the file is closed all the same.
  {
    TTextFileWriter writer;
    writer.Rewrite("/dev/full");
    std::string message;
    // At most 100000 writes of 10 bytes are made. If none fails, message stays empty and the
    // expectation below fails.
    for (int i = 0; i < 100000 && message.empty(); ++i) {
      try {
        writer.Write("0123456789");
      } catch (const EInOutError& e) {
        message = e.Message();
        EXPECT_EQ(e.ErrorCode, ENOSPC);
      }
    }
    EXPECT_EQ(message, "Disk Full");
    // Close reports the same error for the bytes still buffered and closes the writer anyway.
    EXPECT_EQ(IoMessageOf([&] { writer.Close(); }), "Disk Full");
    EXPECT_FALSE(writer.IsOpen());
  }
}

}  // namespace
