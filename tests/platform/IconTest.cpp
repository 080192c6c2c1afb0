// The program's icon, resources/kestrel.ico: one 256x256 PNG followed by five
// 32-bit DIBs, stored back to back in directory order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIconHeaderSize = 6;
constexpr std::size_t kDirEntrySize = 16;
constexpr std::size_t kImageCount = 6;
constexpr std::size_t kFirstImage = kIconHeaderSize + kDirEntrySize * kImageCount;  // 102
constexpr unsigned kSides[kImageCount] = {256, 128, 64, 48, 32, 16};

// KESTREL_SOURCE_DIR when set, else the nearest directory at or above the
// working directory that holds resources/kestrel.ico; empty when neither has it.
fs::path FindIcon() {
  const fs::path relative = fs::path("resources") / "kestrel.ico";
  if (const char* root = std::getenv("KESTREL_SOURCE_DIR"); root != nullptr && *root != '\0') {
    const fs::path candidate = fs::path(root) / relative;
    return fs::is_regular_file(candidate) ? candidate : fs::path();
  }
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return {};
  while (!dir.empty()) {
    std::error_code missing;  // a missing candidate is not an error here
    if (fs::is_regular_file(dir / relative, missing)) return dir / relative;
    if (dir == dir.root_path()) break;
    dir = dir.parent_path();
  }
  return {};
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at) | (b.at(at + 1) << 8));
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return Le16(b, at) | (Le16(b, at + 2) << 16);
}

std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (static_cast<std::uint32_t>(b.at(at)) << 24) |
         (static_cast<std::uint32_t>(b.at(at + 1)) << 16) |
         (static_cast<std::uint32_t>(b.at(at + 2)) << 8) | b.at(at + 3);
}

std::size_t EntryAt(std::size_t index) {
  return kIconHeaderSize + kDirEntrySize * index;
}

class IconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path path = FindIcon();
    if (path.empty()) GTEST_SKIP() << "resources/kestrel.ico not found; set KESTREL_SOURCE_DIR";
    ico_ = ReadBytes(path);
    ASSERT_GE(ico_.size(), kFirstImage) << path;
  }

  std::uint32_t Size(std::size_t index) const { return Le32(ico_, EntryAt(index) + 8); }
  std::uint32_t Offset(std::size_t index) const { return Le32(ico_, EntryAt(index) + 12); }

  std::vector<std::uint8_t> ico_;
};

TEST_F(IconTest, DirectoryListsSixContiguousImagesAndAn8BitRgbaPngFirst) {
  EXPECT_EQ(Le16(ico_, 0), 0u);  // reserved
  EXPECT_EQ(Le16(ico_, 2), 1u);  // icon, not cursor
  ASSERT_EQ(Le16(ico_, 4), kImageCount);

  std::size_t expected_offset = kFirstImage;
  for (std::size_t i = 0; i < kImageCount; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i) + " (" + std::to_string(kSides[i]) + ")");
    const std::size_t e = EntryAt(i);
    EXPECT_EQ(ico_[e], kSides[i] % 256);  // 0 stands for 256
    EXPECT_EQ(ico_[e + 1], kSides[i] % 256);
    EXPECT_EQ(ico_[e + 2], 0u);  // no palette
    EXPECT_EQ(ico_[e + 3], 0u);
    EXPECT_EQ(Le16(ico_, e + 4), 1u);   // planes
    EXPECT_EQ(Le16(ico_, e + 6), 32u);  // bits per pixel
    EXPECT_EQ(Offset(i), expected_offset);
    expected_offset += Size(i);
  }
  EXPECT_EQ(expected_offset, ico_.size()) << "images must fill the file exactly";

  // Entry 1: a PNG whose IHDR says 256x256, 8 bits, RGBA, not interlaced, and
  // whose IEND chunk closes exactly at the end of the entry.
  const std::size_t png = Offset(0);
  const std::size_t png_end = png + Size(0);
  ASSERT_LE(png_end, ico_.size());
  ASSERT_GE(Size(0), 8u + 25u + 12u);
  const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(),
                         ico_.begin() + static_cast<std::ptrdiff_t>(png)));
  EXPECT_EQ(Be32(ico_, png + 8), 13u);
  EXPECT_EQ(std::string(ico_.begin() + static_cast<std::ptrdiff_t>(png + 12),
                        ico_.begin() + static_cast<std::ptrdiff_t>(png + 16)),
            "IHDR");
  EXPECT_EQ(Be32(ico_, png + 16), 256u);  // width
  EXPECT_EQ(Be32(ico_, png + 20), 256u);  // height
  EXPECT_EQ(ico_[png + 24], 8u);          // bits per channel
  EXPECT_EQ(ico_[png + 25], 6u);          // colour type: RGBA
  EXPECT_EQ(ico_[png + 28], 0u);          // not interlaced
  EXPECT_EQ(Be32(ico_, png_end - 12), 0u);
  EXPECT_EQ(std::string(ico_.begin() + static_cast<std::ptrdiff_t>(png_end - 8),
                        ico_.begin() + static_cast<std::ptrdiff_t>(png_end - 4)),
            "IEND");
}

TEST_F(IconTest, SmallerImagesAre32BitDibsWithAMatchingAndMask) {
  struct Dib {
    std::size_t index;
    std::uint32_t side;
    std::uint32_t bytes;
  };
  const Dib table[] = {
      {1, 128, 67'624}, {2, 64, 16'936}, {3, 48, 9'640}, {4, 32, 4'264}, {5, 16, 1'128}};
  for (const Dib& d : table) {
    SCOPED_TRACE("side " + std::to_string(d.side));
    ASSERT_EQ(Size(d.index), d.bytes);
    const std::size_t at = Offset(d.index);
    ASSERT_LE(at + d.bytes, ico_.size());
    EXPECT_EQ(Le32(ico_, at), 40u);             // BITMAPINFOHEADER
    EXPECT_EQ(Le32(ico_, at + 4), d.side);      // width
    EXPECT_EQ(Le32(ico_, at + 8), 2 * d.side);  // colour rows plus mask rows
    EXPECT_EQ(Le16(ico_, at + 12), 1u);         // planes
    EXPECT_EQ(Le16(ico_, at + 14), 32u);        // BGRA
    EXPECT_EQ(Le32(ico_, at + 16), 0u);         // uncompressed
    EXPECT_EQ(Le32(ico_, at + 20), d.side * d.side * 4);

    // The AND mask marks exactly the pixels whose alpha is zero; some
    // renderers draw from the mask alone, so a wrong one shows up as a box.
    const std::size_t colour = at + 40;
    const std::size_t mask = colour + std::size_t{d.side} * d.side * 4;
    const std::size_t stride = (d.side + 31) / 32 * 4;
    ASSERT_EQ(mask + stride * d.side, at + d.bytes);
    std::size_t mismatches = 0;
    std::size_t transparent = 0;
    for (std::size_t y = 0; y < d.side; ++y) {
      for (std::size_t x = 0; x < d.side; ++x) {
        const bool clear = ico_[colour + (y * d.side + x) * 4 + 3] == 0;
        const bool masked = (ico_[mask + y * stride + x / 8] & (0x80 >> (x % 8))) != 0;
        transparent += clear ? 1 : 0;
        mismatches += clear != masked ? 1 : 0;
      }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(transparent, 0u) << "the icon should have a transparent background";
    EXPECT_LT(transparent, std::size_t{d.side} * d.side) << "the image is empty";
  }
}

}  // namespace
