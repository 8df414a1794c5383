#pragma once
// Every file the game reads from outside (level data, input scripts, replays) and every file it
// writes on request goes through here. A read takes only a regular file below the size limit of
// its kind and never blocks on a FIFO or a device; a write is checked through flush and close.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

/// What a file is read as: each kind has its own size limit.
enum class FileKind { Data, Script, Replay };

/// The most bytes a file of that kind may hold.
std::uint64_t MaxFileBytes(FileKind kind);
/// "a data file", "an input script", "a replay", for messages.
const char* FileKindName(FileKind kind);

/// JSON nested deeper than this is refused while it is parsed, so no later walk over it
/// (dumping, copying, comparing) can run out of stack.
inline constexpr int kMaxJsonDepth = 256;

/// Reads a regular file of at most MaxFileBytes(kind) bytes. A FIFO, a device or a folder is
/// refused without waiting on it; the read stops at the limit. Errors start with the path.
bool ReadRegularFile(const std::filesystem::path& file, FileKind kind, std::string& out, std::string& error);

/// The real path of root/relative, every link followed, when it lies inside root's real path;
/// false with a message naming the file otherwise (a link out of the folder, a missing file).
bool ResolveInside(const std::filesystem::path& root, const std::filesystem::path& relative,
                   std::filesystem::path& real, std::string& error);
/// What tells a regular file's bytes apart without reading them: which file it is, its size and
/// when it or its metadata last changed (to the nanosecond the file system keeps).
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedNs = 0, changedNs = 0;
  bool known = false;  ///< false: nothing was looked at, the bytes must be read
  bool operator==(const FileStamp&) const = default;
};

/// The same with root's real path already found (a loader looks its folder up once per load);
/// an empty realRoot is looked up here. With a stamp, the look at a plain path's last part
/// fills it in when that part is a regular file (it is left unknown otherwise).
bool ResolveInside(const std::filesystem::path& root, const std::filesystem::path& realRoot,
                   const std::filesystem::path& relative, std::filesystem::path& real, std::string& error,
                   FileStamp* stamp = nullptr);

/// Parses JSON text. Never throws: an error names `label`, the JSON path of the value at fault
/// (e.g. "/objects/3/scale") and what is wrong with it (a number out of range, nesting deeper
/// than kMaxJsonDepth, a syntax error with its line and column).
bool ParseJsonText(std::string_view text, const std::string& label, nlohmann::json& out, std::string& error);

/// ReadRegularFile, then ParseJsonText with the path as the label.
bool ReadJsonFile(const std::filesystem::path& file, FileKind kind, nlohmann::json& out, std::string& error);

/// Writes bytes to file, checking every write and the close. A regular file (or a new one) is
/// written beside itself and renamed into place, so a failed write leaves what was there; a
/// device or a FIFO is written directly. Errors start with the path and say what failed.
bool WriteFileChecked(const std::filesystem::path& file, std::string_view bytes, std::string& error);

/// A new folder of this process's own under the temp folder (prefix-XXXXXX, made with mkdtemp),
/// for throwaway saves: a guessable name there could be made first by another account. Empty
/// when none can be made.
std::filesystem::path MakeScratchFolder(const std::string& prefix);

/// A scratch folder (MakeScratchFolder) removed with everything in it when this goes, on
/// whichever path its owner leaves by.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) : path_(MakeScratchFolder(prefix)) {}
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  /// Empty when no folder could be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform
