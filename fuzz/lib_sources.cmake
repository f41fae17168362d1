# The part of src/ the libFuzzer targets link. A fuzz build compiles only
# these with clang (about 40% of the library, most of the fuzz stage's build
# time otherwise). A target that starts to call into another file fails to
# link naming the missing symbol: add that file here, or print the whole list
# afresh from the targets' link maps with `bash scripts/fuzz_sources.sh`.
set(QUENLOW_FUZZ_LIB_FILES
  src/catalog/listing.cpp
  src/catalog/package_manifest.cpp
  src/dispatch/operation.cpp
  src/dispatch/operation_history.cpp
  src/dispatch/operation_monitor.cpp
  src/editors/editor_executable.cpp
  src/editors/unity_version.cpp
  src/files/file_checksum.cpp
  src/files/file_helpers.cpp
  src/files/metadata_read.cpp
  src/files/relative_path_sanitize.cpp
  src/inbox/incoming_library.cpp
  src/inbox/incoming_receive.cpp
  src/integration/desktop_integration.cpp
  src/platform/app_icon.cpp
  src/platform/atomic_write.cpp
  src/platform/fs.cpp
  src/platform/fs_tree.cpp
  src/platform/known_folders.cpp
  src/platform/large_buffer.cpp
  src/platform/pe_version.cpp
  src/platform/process.cpp
  src/platform/runtime_lease.cpp
  src/platform/temp_file.cpp
  src/projects/workspace_scan.cpp
  src/recipes/recipe_catalog.cpp
  src/recipes/recipe_file.cpp
  src/recipes/recipe_library.cpp
  src/recipes/recipe_resolve.cpp
  src/recipes/recipe_store.cpp
  src/records/editor_arguments.cpp
  src/records/recipe_record.cpp
  src/records/update_settings.cpp
  src/resolver/requirements.cpp
  src/resolver/vpm_manifest.cpp
  src/sources/repository_link.cpp
  src/sources/request_headers.cpp
  src/sources/source_list.cpp
  src/store/activity.cpp
  src/store/preferences.cpp
  src/store/store.cpp
  src/transactions/journal.cpp
  src/transactions/pending_check.cpp
  src/transactions/rescue.cpp
  src/transactions/transaction_paths.cpp
  src/transactions/workspace_path_link_check.cpp
  src/updates/minisign.cpp
  src/updates/release_records.cpp
  src/updates/release_verify.cpp
  src/vault/archive_inspect.cpp
  src/vault/zip_reader.cpp
)
