// The lines that the append_lines helper and the append tests write: a
// writer's text, the line's index and a filler whose length varies with the
// index, so that a torn or interleaved line can never pass as a whole one.
#pragma once

#include <string>

namespace orv::test {

inline std::string AppendedLine(const std::string& text, int index) {
  std::string line = text + " " + std::to_string(index) + " ";
  line.append(static_cast<std::size_t>(index * 37 % 700), static_cast<char>('a' + index % 26));
  line += ".\n";
  return line;
}

}  // namespace orv::test
