// The guides show scripts and what they print; both must be the examples'
// own text, so that a guide says what the tested examples do. Every code
// block of docs/LANGUAGE.md and docs/LIBRARY.md (lines indented by four
// spaces or more, after a blank line) is looked up, whole lines, in the
// files of examples/: the scripts, the expected outputs and their
// companions. In a block, DIR stands for the folder the example runs
// in (@TMP@ in the expected outputs). Blocks that shorten what they show
// ("...") and the command lines are not looked up. Every script of a
// guide's folder (examples/guide/, examples/library/) is named in that
// guide as well.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string text;
  for (char c : s.str()) {
    if (c != '\r') text += c;  // compiler messages end their lines with CR LF
  }
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t Indent(const std::string& line) {
  const size_t at = line.find_first_not_of(' ');
  return at == std::string::npos ? line.size() : at;
}

// Replaces the word DIR/ wherever it stands on its own: not where it ends
// a longer name (the "$CUR_SCR_DIR/" of a script keeps its text).
std::string ReplaceDir(std::string text, const std::string& to) {
  const std::string from = "DIR/";
  for (size_t at = text.find(from); at != std::string::npos;) {
    const char before = at == 0 ? ' ' : text[at - 1];
    if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') {
      at = text.find(from, at + from.size());
      continue;
    }
    text.replace(at, from.size(), to);
    at = text.find(from, at + to.size());
  }
  return text;
}

// The code blocks of a markdown text, their common indentation taken off.
std::vector<std::string> CodeBlocks(const std::string& markdown) {
  const std::vector<std::string> lines = SplitLines(markdown);
  std::vector<std::string> blocks;
  size_t i = 0;
  while (i < lines.size()) {
    const bool opens = !lines[i].empty() && Indent(lines[i]) >= 4 && (i == 0 || lines[i - 1].empty());
    if (!opens) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < lines.size() && (lines[end].empty() || Indent(lines[end]) >= 4)) ++end;
    while (end > i && lines[end - 1].empty()) --end;
    size_t common = std::string::npos;
    for (size_t k = i; k < end; ++k) {
      if (!lines[k].empty()) common = std::min(common, Indent(lines[k]));
    }
    std::string block;
    for (size_t k = i; k < end; ++k) block += (lines[k].empty() ? "" : lines[k].substr(common)) + "\n";
    blocks.push_back(block);
    i = end;
  }
  return blocks;
}

// The guides and the folder of the examples each one names.
struct Guide {
  const char* doc;      // below docs/
  const char* folder;   // below examples/
};
constexpr Guide kGuides[] = {
    {"LANGUAGE.md", "guide"},
    {"LIBRARY.md", "library"},
};

TEST(Guides, EveryCodeBlockIsTheTextOfAnExample) {
  const fs::path root = ZAV_SOURCE_DIR;
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / "examples")) {
    if (e.is_regular_file()) files.push_back("\n" + ReadText(e.path()) + "\n");
  }
  ASSERT_FALSE(files.empty());
  for (const Guide& g : kGuides) {
    const std::string guide = ReadText(root / "docs" / g.doc);
    ASSERT_FALSE(guide.empty()) << g.doc;
    const std::vector<std::string> blocks = CodeBlocks(guide);
    ASSERT_FALSE(blocks.empty()) << g.doc;
    for (const std::string& block : blocks) {
      if (block.find("...") != std::string::npos || block.rfind("build/bin/zav ", 0) == 0) continue;
      const std::string wanted = "\n" + ReplaceDir(block, "@TMP@/");
      bool found = false;
      for (const std::string& file : files) found = found || file.find(wanted) != std::string::npos;
      EXPECT_TRUE(found) << "this block of docs/" << g.doc << " is in no file of examples/:\n" << block;
    }
  }
}

TEST(Guides, NameEveryExampleOfTheirFolder) {
  const fs::path root = ZAV_SOURCE_DIR;
  for (const Guide& g : kGuides) {
    const std::string guide = ReadText(root / "docs" / g.doc);
    for (const fs::directory_entry& e : fs::directory_iterator(root / "examples" / g.folder)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".zav" && ext != ".php") continue;
      const std::string name = e.path().filename().string();
      EXPECT_NE(guide.find("`" + name), std::string::npos) << name << " is not named in docs/" << g.doc;
    }
  }
}

}  // namespace
