// What the creation crash loops share: a data folder in the crash-loop
// folder, a stand-in Unity registered as an editor that runs `sleep_ms`
// before it answers, a reviewed blank recipe, and one creation per call of
// `create()` into a folder of its own name under `parent`.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/ids.hpp"
#include "dispatch/operation_monitor.hpp"
#include "recipes/creation_preview.hpp"
#include "recipes/creation_run.hpp"
#include "support/crash_loop.hpp"
#include "support/paths.hpp"
#include "support/unity_standin.hpp"

namespace quenlow::test {

struct CreationCrashFixture {
  explicit CreationCrashFixture(int sleep_ms) {
    write_file(unity.parent_path() / "standin-unity.json", R"({"sleepMs":)" + std::to_string(sleep_ms) + "}");
    EXPECT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
                  library.editors.push_back(Editor{editor_id, unity.native(), "2022.3.22f1", "manual", std::nullopt});
                  return ok();
                }).has_value());
    fingerprint = creation_preview_build(*store, "builtin:blank", editor_id).value().fingerprint;
  }

  // Run in the crash loop's child: answers whether the creation finished.
  bool create() {
    auto operation = operation_start(*monitor, store->path, "create", std::nullopt, "Create a workspace from a recipe");
    if (!operation) return false;
    return workspace_create_run(*store, "builtin:blank", editor_id, (parent / ("P-" + id_generate())).native(),
                                fingerprint, **operation)
        .has_value();
  }

  TempDir dir{crash_loop_folder()};
  // The editor lives in the ordinary temporary folder: /dev/shm may forbid running programs.
  TempDir programs;
  std::filesystem::path unity = unity_standin_install(programs / "Editor");
  std::shared_ptr<Store> store = store_open(dir / "home").value();
  std::string editor_id = id_generate();
  std::string fingerprint;
  std::shared_ptr<OperationMonitor> monitor = operation_monitor_new(store->path);
  std::filesystem::path parent = dir / "Projects";
};

}  // namespace quenlow::test
