#include "sftp/upload_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/text.h"

namespace korvane::sftp {
namespace {

std::string ReasonFor(int err) { return err == EACCES || err == EPERM ? "permission" : "unreadable"; }

std::string Detail(std::string_view op, const std::string& path, int err) {
  return core::Error::FromErrno(err).Wrap(fmt::format("{} {}", op, path)).message();
}

// Whether `remote` lies strictly below `dest`: it continues `dest` (one
// trailing "/" dropped, as JoinRemote does) with "/" and then only proper
// names — none empty, "." or "..", which a server would resolve upwards.
bool BelowDest(std::string_view dest, std::string_view remote) {
  if (!dest.empty() && dest.back() == '/') dest.remove_suffix(1);
  if (remote.size() <= dest.size() + 1 || remote.substr(0, dest.size()) != dest || remote[dest.size()] != '/') {
    return false;
  }
  std::string_view rest = remote.substr(dest.size() + 1);
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

class Planner {
 public:
  Planner(const RemoteExists& exists, UploadPlan& plan) : exists_(exists), plan_(plan) {}

  void Skip(const std::string& local, std::string reason, std::string detail = "") {
    plan_.skipped.push_back(SkippedEntry{local, std::move(reason), std::move(detail)});
  }

  // A regular file found by lstat: proven readable by opening it, then
  // checked against the remote side.
  void AddFile(const std::string& local, std::string remote, int64_t size) {
    // O_NONBLOCK: should the file have been swapped for a pipe since it was
    // examined, the open must not wait for a writer.
    int fd = ::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      Skip(local, err == ELOOP ? "symlink" : ReasonFor(err), err == ELOOP ? "" : Detail("open", local, err));
      return;
    }
    ::close(fd);
    UploadEntry entry{local, std::move(remote), size, false};
    if (exists_ && exists_(entry.remote_path)) {
      entry.exists = true;
      ++plan_.conflicts;
    }
    plan_.total_bytes += size;
    plan_.files.push_back(std::move(entry));
  }

  // The contents of the directory `local` (already listed in the plan as
  // `remote`), in lexical order, depth first. Links are never followed:
  // the directory is opened with O_NOFOLLOW and each entry examined with
  // lstat.
  void Walk(const std::string& local, const std::string& remote) {
    int fd = ::open(local.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      Skip(local, ReasonFor(err), Detail("open", local, err));
      return;
    }
    std::vector<std::string> names;
    int read_error = 0;
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(dir);
      if (d == nullptr) {
        read_error = errno;
        break;
      }
      std::string_view name = d->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    if (read_error != 0) {
      Skip(local, ReasonFor(read_error), Detail("read directory", local, read_error));
      return;
    }
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
      const std::string child = local + "/" + name;
      std::string child_remote = JoinRemote(remote, name);
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) {
        const int err = errno;
        Skip(child, ReasonFor(err), Detail("lstat", child, err));
      } else if (S_ISLNK(st.st_mode)) {
        Skip(child, "symlink");
      } else if (S_ISDIR(st.st_mode)) {
        plan_.dirs.push_back(child_remote);
        Walk(child, child_remote);
      } else if (S_ISREG(st.st_mode)) {
        AddFile(child, std::move(child_remote), st.st_size);
      } else {
        Skip(child, "special");
      }
    }
  }

 private:
  const RemoteExists& exists_;
  UploadPlan& plan_;
};

}  // namespace

std::string JoinRemote(std::string_view dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

core::Result<UploadPlan> PlanUpload(const std::string& local_path, const std::string& dest_dir,
                                    const RemoteExists& exists) {
  // Trailing "/" go: "photos/" is the folder "photos". A backslash is part
  // of the name on this system and stays.
  std::string local = local_path;
  while (!local.empty() && local.back() == '/') local.pop_back();
  const std::size_t slash = local.rfind('/');
  const std::string base = slash == std::string::npos ? local : local.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {
    return core::Fail(fmt::format("cannot upload {}: the path names no file or folder", core::Quote(local_path)));
  }

  struct stat st {};
  if (::lstat(local.c_str(), &st) != 0) {
    return core::Fail(core::Error::FromErrno(errno).Wrap(fmt::format("cannot read {}", local)));
  }

  UploadPlan plan;
  Planner planner(exists, plan);
  const std::string root = JoinRemote(dest_dir, base);
  if (S_ISREG(st.st_mode)) {
    planner.AddFile(local, root, st.st_size);
  } else if (S_ISLNK(st.st_mode)) {
    planner.Skip(local, "symlink");
  } else if (S_ISDIR(st.st_mode)) {
    plan.dirs.push_back(root);
    planner.Walk(local, root);
  } else {
    planner.Skip(local, "special");
  }

  // Parents before children: the walk finds a deep directory before a
  // shallow one that sorts after it.
  std::stable_sort(plan.dirs.begin(), plan.dirs.end(), [](const std::string& a, const std::string& b) {
    const auto depth_a = std::count(a.begin(), a.end(), '/');
    const auto depth_b = std::count(b.begin(), b.end(), '/');
    return depth_a != depth_b ? depth_a < depth_b : a < b;
  });

  // Names come from the local file system and cannot hold "/", so this
  // holds by construction; it is checked anyway because a path that escaped
  // the destination would overwrite files the user never chose.
  auto outside = [&](const std::string& remote) {
    return core::Fail(fmt::format("refusing to upload to {}: it is not inside {}", core::Quote(remote),
                                  core::Quote(dest_dir)));
  };
  for (const std::string& dir : plan.dirs) {
    if (!BelowDest(dest_dir, dir)) return outside(dir);
  }
  for (const UploadEntry& file : plan.files) {
    if (!BelowDest(dest_dir, file.remote_path)) return outside(file.remote_path);
  }
  return plan;
}

std::expected<std::string, PastePathError> PasteRemotePath(std::string_view home, std::string_view name) {
  home = core::TrimSpace(home);
  while (!home.empty() && home.back() == '/') home.remove_suffix(1);
  if (home.empty()) return std::unexpected(PastePathError{"SFTP_004", "remote home unknown"});
  name = core::TrimSpace(name);
  if (name.empty()) return std::unexpected(PastePathError{"SFTP_005", "no file name given"});
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected(PastePathError{"SFTP_005", fmt::format("file name must not contain a path: {}", name)});
  }
  if (name.front() == '.') {
    return std::unexpected(PastePathError{"SFTP_005", fmt::format("file name must not start with a dot: {}", name)});
  }
  // The path is typed into the user's shell: a line break in it would end
  // the line and run what follows.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::unexpected(PastePathError{
        "SFTP_005", fmt::format("file name must not contain control characters: {}", core::EscapeControls(name))});
  }
  return fmt::format("{}/.korvane/pastes/{}", home, name);
}

}  // namespace korvane::sftp
