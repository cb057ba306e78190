/*
 * Creates files with given content in a temporary directory.
 */
#include <fstream>

#include "qvrun_process.h"

namespace qvrun_test {

std::string TempDir::file(const std::string& name, const std::string& content) const {
  std::string file_path = path() + "/" + name;
  // Binary keeps "\n" unconverted on Windows; the unnamed stream flushes and closes at this
  // statement's end.
  std::ofstream(file_path, std::ios::binary) << content;
  return file_path;
}

}  // namespace qvrun_test
