// Clearing away old backtest runs: pruning (folders and database rows gone)
// and archiving (each report folder packed by tar into
// ".pellox_history/<name>.tar.gz" in the working folder, then removed).
//
// Only what lies inside the program's own folders is ever deleted or
// archived: a database row or an argument that points elsewhere leaves that
// place untouched, since a report path is ordinary text that a client or an
// old row can set to anything.
#pragma once

#include "storage/report_db.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pellonex {

inline constexpr const char* kArchiveFolder = ".pellox_history";

// Bytes of the regular files at and below `path`: a link at the root is
// followed, links below it are not; entries that cannot be read count 0,
// and so does a missing path.
std::uint64_t dir_size(const std::string& path);

// True when `path` names an entry strictly below the folder `base`, with the
// links of both resolved except a link that `path` itself names (deleting
// that removes only the link). False when either cannot be resolved.
bool lies_inside(const std::string& path, const std::string& base);

struct PruneOutcome {
  std::uint64_t would_prune = 0;  // runs on the purge list
  std::uint64_t pruned = 0;       // of those, processed (0 in a dry run)
  std::uint64_t freed_bytes = 0;  // measured sizes of the folders deleted
};

// Where pruning may delete: report folders inside `reports_folder`, chart
// folders inside `charts_folder` (where the pipeline puts them) or the
// reports folder.
struct PruneBounds {
  std::string reports_folder;
  std::string charts_folder;
};

// Deletes the report and chart folders and the rows of every run but the
// keep_last newest, oldest first. A folder out of bounds is neither measured
// nor deleted (its row still is); failures of single deletions are passed over.
PruneOutcome prune_reports(const ReportDb& db, std::uint64_t keep_last, bool dry_run, const PruneBounds& bounds);

struct ArchiveOutcome {
  std::string archive_path;
  bool success = false;  // tar exited with status 0
  bool deleted = false;
};

// Packs the folder named by report_dir (parent and last component), which
// must lie inside `reports_folder`, and deletes it after a successful pack
// when asked. Throws Error when the archive folder cannot be created, the
// path names no folder or one outside the reports folder, tar cannot be
// started, or the deletion fails.
ArchiveOutcome archive_report(const std::string& report_dir, bool delete_after, const std::string& reports_folder);

// Packs and removes every folder of the reports folder but the keep_last
// newest entries (by their own modification time) and "_opt" folders; the
// number packed. Throws Error only when the archive folder cannot be created.
std::uint64_t archive_all_reports(const std::string& reports_folder, std::uint64_t keep_last);

}  // namespace pellonex
