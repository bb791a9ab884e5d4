#include "storage/report_housekeeping.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <unordered_set>

namespace pellonex {
namespace {

constexpr std::string_view kOrigin = "pellonex::storage::report_housekeeping";

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool entry_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::uint64_t size_below(const std::string& folder) {
  std::vector<DirEntry> entries;
  try {
    entries = list_dir(folder);
  } catch (const Error&) {
    return 0;
  }
  std::uint64_t total = 0;
  for (const DirEntry& e : entries) {
    struct stat st;
    if (::lstat(e.path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode))
      total += static_cast<std::uint64_t>(st.st_size);
    else if (S_ISDIR(st.st_mode))
      total += size_below(e.path);
  }
  return total;
}

// Removes a folder with everything below it, or just the link when the path
// is a symbolic link; a plain file is not a folder and stays.
void delete_folder(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw Error(os_error_text(errno));
  if (S_ISLNK(st.st_mode))
    remove_file(path);
  else if (S_ISDIR(st.st_mode))
    remove_all(path);
  else
    throw Error(os_error_text(ENOTDIR));
}

// tar's view of the folder to pack: a name that begins with "-" or "@"
// would be read as an option or as an archive to copy from.
std::string name_operand(const std::string& name) {
  if (!name.empty() && (name[0] == '-' || name[0] == '@')) return "./" + name;
  return name;
}

// Runs tar to pack `parent`/`name` into `archive_path`; true on status 0.
// tar writes into a file beside the archive that is renamed into place only
// when it succeeded, so a failed run never truncates an earlier archive of
// the same name. Throws Error when tar cannot be started.
bool pack_folder(const std::string& archive_path, const std::string& parent, const std::string& name) {
  const std::string partial = fmt::format("{}.{}.partial", archive_path, ::getpid());
  // An empty -C operand makes tar fail, so a bare name is packed from here.
  ProcessOutput out =
      run_capture({"tar", "czf", partial, "-C", parent.empty() ? "." : parent, name_operand(name)});
  if (!out.success()) {
    log::warn(kOrigin, "tar could not pack {} into {}: {}", path_join(parent, name), archive_path, trim(out.err));
    try {
      remove_all(partial);
    } catch (const Error&) {
    }
    return false;
  }
  rename_path(partial, archive_path);
  return true;
}

// The entry a path names: its parent joined with its last component, so a
// trailing "/" never makes a link count as its target; none for "x/..",
// "/" and the empty text.
std::optional<std::string> named_entry(const std::string& path) {
  const auto name = path_file_name(path);
  if (!name) return std::nullopt;
  const std::string parent = path_parent(path).value_or("");
  return parent.empty() ? *name : path_join(parent, *name);
}

std::string archive_path_for(const std::string& name) { return path_join(kArchiveFolder, name + ".tar.gz"); }

// Where the entry a path names lies: its parent with every link resolved,
// joined with its last component, which is not resolved (removing a link
// removes only the link). None when the parent cannot be resolved.
std::optional<std::string> entry_location(const std::string& path) {
  const auto name = path_file_name(path);
  const auto parent = path_parent(path);
  if (!name || !parent) return std::nullopt;
  const auto real_parent = real_path(parent->empty() ? "." : *parent);
  if (!real_parent) return std::nullopt;
  return path_join(*real_parent, *name);
}

// Places that a housekeeping deletion must never take along, as resolved
// paths: both where a path's entry lies and where its links lead.
class Protected {
 public:
  void add(const std::string& path) {
    if (auto location = entry_location(path)) places_.insert(std::move(*location));
    if (auto real = real_path(path)) places_.insert(std::move(*real));
  }
  // Whether removing the folder at `location` takes a place with it: the
  // place itself, or one below it. In sorted order the places below
  // "location/" begin at the first one not less than it, so a prune that
  // keeps half of a large registry looks each folder up in log time.
  bool taken_along_by(const std::string& location) const {
    if (places_.empty()) return false;
    if (location == "/" || places_.count(location)) return true;
    const std::string below = location + "/";
    const auto first = places_.lower_bound(below);
    return first != places_.end() && starts_with(*first, below);
  }

 private:
  std::set<std::string> places_;
};

// The folders of every run that pruning keeps: those of the rows not on the
// purge list, also rows registered since the list was taken.
Protected kept_runs_folders(const ReportDb& db, const std::vector<PurgeCandidate>& purge) {
  std::unordered_set<std::string> pruned;
  for (const PurgeCandidate& c : purge) pruned.insert(c.id);
  Protected kept;
  for (const RunFolders& run : db.list_run_folders()) {
    if (pruned.count(run.id)) continue;
    kept.add(run.report_dir);
    if (run.charts_dir) kept.add(*run.charts_dir);
  }
  return kept;
}

// The archive folder and the reports folder: archiving never packs or
// removes either, nor a folder holding one of them (with the working folder
// inside the reports folder, the archive folder is one of its entries). The
// archive folder may be a link: both the link and where it leads stay.
Protected archiving_bounds(const std::string& reports_folder) {
  if (!real_path(kArchiveFolder)) fail("{}: {}", kArchiveFolder, os_error_text(errno));
  Protected own;
  own.add(kArchiveFolder);
  own.add(reports_folder);
  return own;
}

struct DatedEntry {
  DirEntry entry;
  struct timespec modified {};
};

}  // namespace

std::uint64_t dir_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  if (S_ISDIR(st.st_mode)) return size_below(path);
  return 0;
}

bool lies_inside(const std::string& path, const std::string& base) {
  if (holds_nul(path)) return false;
  const auto location = entry_location(path);
  const auto real_base = real_path(base);
  if (!location || !real_base) return false;
  const std::string& candidate = *location;
  const std::string prefix = *real_base == "/" ? "/" : *real_base + "/";
  return candidate.size() > prefix.size() && starts_with(candidate, prefix);
}

PruneOutcome prune_reports(const ReportDb& db, std::uint64_t keep_last, bool dry_run, const PruneBounds& bounds) {
  const std::vector<PurgeCandidate> purge = db.list_purgeable(keep_last);
  PruneOutcome out;
  out.would_prune = purge.size();
  if (dry_run) return out;
  // Rows may name folders of other runs (an old row's chart folder can be a
  // kept run's report folder); those stay whatever the pruned row says.
  const Protected kept = kept_runs_folders(db, purge);

  auto remove_measured = [&](const std::string& folder, const std::vector<const std::string*>& roots) -> std::uint64_t {
    const auto entry = named_entry(folder);
    const bool inside =
        entry && std::any_of(roots.begin(), roots.end(), [&](const std::string* r) { return lies_inside(*entry, *r); });
    if (!inside) {
      if (entry_exists(folder)) log::warn(kOrigin, "left {} in place: not inside the program's folders", folder);
      return 0;
    }
    if (const auto location = entry_location(*entry); !location || kept.taken_along_by(*location)) {
      log::warn(kOrigin, "left {} in place: it holds the folders of a run that is kept", folder);
      return 0;
    }
    const std::uint64_t size = dir_size(*entry);
    try {
      delete_folder(*entry);
    } catch (const Error&) {
      // A folder already gone, or one that cannot be removed, does not hold up the rest.
    }
    return size;
  };

  for (const PurgeCandidate& c : purge) {
    out.freed_bytes += remove_measured(c.report_dir, {&bounds.reports_folder});
    if (c.charts_dir) out.freed_bytes += remove_measured(*c.charts_dir, {&bounds.charts_folder, &bounds.reports_folder});
    try {
      db.delete_entry(c.id);
    } catch (const Error& e) {
      log::warn(kOrigin, "could not delete report {}: {}", c.id, e.what());
    }
  }
  out.pruned = purge.size();
  return out;
}

ArchiveOutcome archive_report(const std::string& report_dir, bool delete_after, const std::string& reports_folder) {
  create_dir_all(kArchiveFolder, 0777);
  // "x/.." or "/" name no folder of their own; packing and deleting what
  // such a path resolves to would take a whole parent folder.
  const auto entry = named_entry(report_dir);
  if (!entry) fail("Cannot archive {}: the path names no folder", report_dir);
  const std::string name = *path_file_name(report_dir);
  const std::string parent = path_parent(report_dir).value_or("");
  if (entry_exists(*entry) && !lies_inside(*entry, reports_folder))
    fail("Refusing to archive {}: it is not inside the reports folder {}", report_dir, reports_folder);
  if (const auto real = real_path(*entry); real && archiving_bounds(reports_folder).taken_along_by(*real))
    fail("Refusing to archive {}: it holds the archive folder {}", report_dir, kArchiveFolder);

  ArchiveOutcome out;
  out.archive_path = archive_path_for(name);
  out.success = pack_folder(out.archive_path, parent, name);
  if (out.success && delete_after) {
    delete_folder(*entry);
    out.deleted = true;
  }
  return out;
}

std::uint64_t archive_all_reports(const std::string& reports_folder, std::uint64_t keep_last) {
  create_dir_all(kArchiveFolder, 0777);
  std::vector<DatedEntry> entries;
  try {
    for (DirEntry& e : list_dir(reports_folder)) {
      DatedEntry d{std::move(e), {}};
      d.modified = own_modified_time(d.entry.path).value_or(timespec{});
      entries.push_back(std::move(d));
    }
  } catch (const Error&) {
    return 0;
  }
  std::stable_sort(entries.begin(), entries.end(), [](const DatedEntry& a, const DatedEntry& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
  });

  const Protected own = archiving_bounds(reports_folder);
  std::uint64_t archived = 0;
  for (size_t i = keep_last < entries.size() ? static_cast<size_t>(keep_last) : entries.size(); i < entries.size();
       ++i) {
    const DirEntry& e = entries[i].entry;
    if (!e.is_dir || ends_with(e.name, "_opt")) continue;
    if (const auto real = real_path(e.path); !real || own.taken_along_by(*real)) {
      log::warn(kOrigin, "left {} in place: it holds the archive folder or the reports folder", e.path);
      continue;
    }
    try {
      if (!pack_folder(archive_path_for(e.name), reports_folder, e.name)) continue;
    } catch (const Error& err) {
      log::warn(kOrigin, "could not archive {}: {}", e.path, err.what());
      continue;
    }
    try {
      delete_folder(e.path);
    } catch (const Error& err) {
      log::warn(kOrigin, "archived {} but could not remove it: {}", e.path, err.what());
    }
    ++archived;
  }
  return archived;
}

}  // namespace pellonex
