// A fresh folder per test, removed afterwards, for tests that write files.
#pragma once

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>

class TempDir {
 public:
  // mkdtemp fills in the trailing XXXXXX of the buffer in place, so the pattern must be a writable
  // string; path_ then names the folder it created.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tintvale-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Owner rights are given back first so remove_all can enter folders a test left read-only; the
    // error_code overloads keep both calls from throwing in a destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  static void Write(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};
