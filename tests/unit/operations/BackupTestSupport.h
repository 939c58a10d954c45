#pragma once

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace qelvarin::test {

// Points HOME and XDG_CONFIG_HOME somewhere else for the life of the object, so that no test reads
// or writes the real home directory.
class ScopedHome {
 public:
  ScopedHome(const std::string& home, std::optional<std::string> configHome)
      : oldHome_(get("HOME")), oldConfig_(get("XDG_CONFIG_HOME")) {
    set("HOME", home);
    set("XDG_CONFIG_HOME", configHome);
  }
  ~ScopedHome() {
    set("HOME", oldHome_);
    set("XDG_CONFIG_HOME", oldConfig_);
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  static std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> oldHome_, oldConfig_;
};

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An Argon2id verifier at the cheapest cost, so that tests stay fast.
inline std::string cheapVerifier(const std::string& password) {
  if (sodium_init() < 0) return {};
  char verifier[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(verifier, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                        crypto_pwhash_MEMLIMIT_MIN) != 0) {
    return {};
  }
  return verifier;
}

// Bytes that are not text: every byte value, NULs included, in a pattern that does not repeat
// at the layer's chunk size.
inline std::string binaryBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

// What a directory holds: name -> (content, permission bits).
using DirectorySnapshot = std::map<std::string, std::pair<std::string, unsigned>>;

inline DirectorySnapshot snapshot(const std::string& directory) {
  DirectorySnapshot result;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    result[entry.path().filename().string()] = {
        readBytes(entry.path().string()),
        static_cast<unsigned>(std::filesystem::status(entry.path()).permissions())};
  }
  return result;
}

}  // namespace qelvarin::test
