# The sources of the portable core and of the POSIX System, by floor: each floor's files include
# only their own floor and those beneath it (platform, then common, pcdb, sync, extension), which
# tests/floors.sh checks. One list, for the build and for the fuzz build.
set(tarnova_core_sources
  platform/error.cpp
  platform/in_order.cpp
  platform/packed_record.cpp
  platform/record_criteria.cpp
  platform/recordset.cpp
  platform/replace_whole.cpp
  platform/system.cpp
  common/error_report.cpp
  common/field_map.cpp
  common/paths.cpp
  common/registry.cpp
  common/sync_log.cpp
  pcdb/bookkeeping.cpp
  pcdb/cdb_format.cpp
  pcdb/collection_check.cpp
  pcdb/data_source.cpp
  pcdb/saver.cpp
  sync/sync_run.cpp
  sync/transfer.cpp
  extension/didivi_tarnova.cpp)
set(tarnova_posix_sources
  posix/file_bytes.cpp
  posix/posix_system.cpp
  posix/quiet_thread.cpp
  posix/reg_file.cpp
  posix/user_dirs.cpp
  posix/workers.cpp
  posix/write_behind.cpp)
