#include "platform/data/FileAccess.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace platform {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::uint64_t MaxFileBytes(FileKind kind) {
  switch (kind) {
    case FileKind::Data: return 4ull << 20;
    case FileKind::Script: return 8ull << 20;
    case FileKind::Replay: return 32ull << 20;
  }
  return 0;
}

const char* FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::Data: return "a data file";
    case FileKind::Script: return "an input script";
    case FileKind::Replay: return "a replay";
  }
  return "a file";
}

namespace {

std::string Errno() { return std::strerror(errno); }

const char* WhatItIs(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string OverLimit(const fs::path& file, FileKind kind) {
  return file.string() + ": larger than the " + std::to_string(MaxFileBytes(kind)) + " bytes allowed for " +
         FileKindName(kind);
}

// Closes on every path out of a function.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // The close of a written file is part of the write: its result is checked.
  bool Close() {
    const int f = fd;
    fd = -1;
    return ::close(f) == 0;
  }
};

// Builds the document like nlohmann's own parser, but knows the JSON path of the value being
// read, so a fault deep in a file is reported where it is, and refuses nesting past the limit.
class PathTrackingSax {
 public:
  explicit PathTrackingSax(Json& out) : dom_(out, /*allow_exceptions=*/false) {}

  bool null() { return Value(dom_.null()); }
  bool boolean(bool v) { return Value(dom_.boolean(v)); }
  bool number_integer(Json::number_integer_t v) { return Value(dom_.number_integer(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Value(dom_.number_unsigned(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return Value(dom_.number_float(v, s)); }
  bool string(Json::string_t& v) { return Value(dom_.string(v)); }
  bool binary(Json::binary_t& v) { return Value(dom_.binary(v)); }
  bool start_object(std::size_t n) { return Open(false) && dom_.start_object(n); }
  bool key(Json::string_t& k) {
    stack_.back().key = k;
    return dom_.key(k);
  }
  bool end_object() { return Close(dom_.end_object()); }
  bool start_array(std::size_t n) { return Open(true) && dom_.start_array(n); }
  bool end_array() { return Close(dom_.end_array()); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, ...": the tag says nothing to a reader.
    if (const size_t close = what.find("] "); what.starts_with("[json.exception.") && close != std::string::npos)
      what = what.substr(close + 2);
    if (message_.empty()) message_ = what;
    return false;
  }

  const std::string& message() const { return message_; }
  /// The JSON path of the value being read when the parse stopped ("/" for the root).
  std::string Path() const {
    std::string p;
    for (const Frame& f : stack_) {
      if (f.array) p += "/" + std::to_string(f.index);
      else if (f.key) p += "/" + *f.key;
    }
    return p.empty() ? "/" : p;
  }

 private:
  struct Frame {
    bool array = false;
    size_t index = 0;  // of the element being read
    std::optional<std::string> key;
  };

  bool Open(bool array) {
    if (stack_.size() >= size_t(kMaxJsonDepth)) {
      message_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    stack_.push_back({array, 0, std::nullopt});
    return true;
  }
  bool Close(bool ok) {
    stack_.pop_back();
    return Value(ok);
  }
  bool Value(bool ok) {
    if (!stack_.empty() && stack_.back().array) ++stack_.back().index;
    return ok;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<Frame> stack_;
  std::string message_;
};

// The real path of realRoot/relative found by looking at each part of relative once: true when
// every part is a plain name (no ".", "..", or empty part) of something there that is no link,
// so that nothing can lead elsewhere. Anything else takes the full walk, which reads every part
// of the path as a possible link and reports what is wrong.
// The parts are taken from the text of the path as written (a doubled '/' counts as an empty part
// here and takes the full walk): a path's parts and joins parse the whole path again each time.
bool PlainlyBelow(const fs::path& realRoot, const fs::path& relative, fs::path& real, FileStamp* stamp) {
  const std::string& rel = relative.native();
  if (rel.empty() || rel.front() == '/') return false;
  std::string p = realRoot.native();
  struct stat st {};
  for (size_t start = 0;;) {
    const size_t slash = rel.find('/', start);
    const std::string_view part = std::string_view(rel).substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (p.empty() || p.back() != '/') p += '/';
    p += part;
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    if (slash == std::string::npos) break;
    if (!S_ISDIR(st.st_mode)) return false;
    start = slash + 1;
  }
  real = std::move(p);
  if (stamp && S_ISREG(st.st_mode)) {
    stamp->device = std::uint64_t(st.st_dev);
    stamp->inode = std::uint64_t(st.st_ino);
    stamp->size = std::uint64_t(st.st_size);
    stamp->modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp->changedNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp->known = true;
  }
  return true;
}

}  // namespace

bool ReadRegularFile(const fs::path& file, FileKind kind, std::string& out, std::string& error) {
  out.clear();
  // Non-blocking, so that opening a FIFO with no writer returns at once; fstat then refuses it.
  Fd f{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) {
    error = file.string() + ": cannot be read (" + Errno() + ")";
    return false;
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    error = file.string() + ": cannot be read (" + Errno() + ")";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = file.string() + ": cannot be read as " + FileKindName(kind) + ": it is " + WhatItIs(st.st_mode) +
            ", not a regular file";
    return false;
  }
  const std::uint64_t limit = MaxFileBytes(kind);
  if (std::uint64_t(st.st_size) > limit) {
    error = OverLimit(file, kind);
    return false;
  }
  // The file may grow while it is read: the read itself stops one byte past the limit.
  out.resize(size_t(st.st_size) + 1);
  size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used > limit) break;
      out.resize(std::min<size_t>(limit + 1, out.size() * 2 + 4096));
    }
    const ssize_t n = ::read(f.fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = file.string() + ": cannot be read (" + Errno() + ")";
      out.clear();
      return false;
    }
    if (n == 0) break;
    used += size_t(n);
  }
  if (used > limit) {
    error = OverLimit(file, kind);
    out.clear();
    return false;
  }
  out.resize(used);
  return true;
}

bool ResolveInside(const fs::path& root, const fs::path& relative, fs::path& real, std::string& error) {
  return ResolveInside(root, fs::path(), relative, real, error);
}

bool ResolveInside(const fs::path& root, const fs::path& knownRealRoot, const fs::path& relative, fs::path& real,
                   std::string& error, FileStamp* stamp) {
  if (stamp) *stamp = {};
  std::error_code ec;
  const fs::path lookedUp = knownRealRoot.empty() ? fs::canonical(root, ec) : fs::path();
  const fs::path& realRoot = knownRealRoot.empty() ? lookedUp : knownRealRoot;
  if (ec) {
    error = (root / relative).string() + ": cannot be read (the data folder " + root.string() + ": " + ec.message() + ")";
    return false;
  }
  if (PlainlyBelow(realRoot, relative, real, stamp)) return true;
  const fs::path wanted = root / relative;
  real = fs::canonical(wanted, ec);
  if (ec) {
    error = wanted.string() + ": cannot be read (" + ec.message() + ")";
    return false;
  }
  // Compared part by part: "/data-other" does not lie inside "/data".
  auto r = realRoot.begin();
  auto p = real.begin();
  for (; r != realRoot.end(); ++r, ++p) {
    if (p == real.end() || *r != *p) {
      error = wanted.string() + ": leads outside the data folder (to " + real.string() + ")";
      return false;
    }
  }
  return true;
}

bool ParseJsonText(std::string_view text, const std::string& label, Json& out, std::string& error) {
  out = Json();
  PathTrackingSax sax(out);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    // Should the library throw after all, the document is refused like any other fault.
    if (sax.message().empty()) {
      error = label + ": not valid JSON at " + sax.Path() + " (" + e.what() + ")";
      out = Json();
      return false;
    }
  }
  if (!ok) {
    error = label + ": not valid JSON at " + sax.Path() + (sax.message().empty() ? "" : " (" + sax.message() + ")");
    out = Json();
    return false;
  }
  return true;
}

bool ReadJsonFile(const fs::path& file, FileKind kind, Json& out, std::string& error) {
  std::string text;
  if (!ReadRegularFile(file, kind, text, error)) return false;
  return ParseJsonText(text, file.string(), out, error);
}

bool WriteFileChecked(const fs::path& file, std::string_view bytes, std::string& error) {
  struct stat st {};
  const bool exists = ::lstat(file.c_str(), &st) == 0;
  // A device, a FIFO or a link is written where it is; anything else goes through a new file
  // beside it, so the old contents stay until the new ones are complete.
  const bool inPlace = exists && !S_ISREG(st.st_mode);
  if (exists && S_ISDIR(st.st_mode)) {
    error = file.string() + ": cannot be written: it is a folder";
    return false;
  }
  fs::path target = file;
  fs::path temp;
  Fd f;
  if (inPlace) {
    f.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  } else {
    static std::atomic<unsigned> counter{0};
    temp = file;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  }
  if (f.fd < 0) {
    error = file.string() + ": cannot be written (" + Errno() + ")";
    return false;
  }
  const auto fail = [&](const std::string& what) {
    error = file.string() + ": " + what;
    if (!temp.empty()) ::unlink(temp.c_str());
    return false;
  };
  if (inPlace) {
    // Back to blocking writes now that the open could not hang.
    const int flags = ::fcntl(f.fd, F_GETFL);
    if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot be written (" + (n < 0 ? Errno() : std::string("nothing was written")) + ")");
    done += size_t(n);
  }
  if (!inPlace && ::fsync(f.fd) != 0) return fail("cannot be written (" + Errno() + ")");
  if (!f.Close()) return fail("cannot be written (" + Errno() + ")");
  if (!temp.empty() && ::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot be written (" + Errno() + ")");
  return true;
}

std::filesystem::path MakeScratchFolder(const std::string& prefix) {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
  if (ec || !mkdtemp(pattern.data())) return {};
  return pattern;
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace platform
